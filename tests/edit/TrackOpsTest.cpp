/*
 * Checks the operations that add, change and delete tracks, add keys notes, and rearrange the
 * lanes of a drum track. A table pins down the result code and undo label of single calls. The
 * tests after it follow what an edit must carry along: a keys track's range, the notes, grace
 * notes and automation of a moved drum lane, and all that hangs on a deleted track. Most of this
 * rests on comparing state strings from before an edit with those after an undo or a refusal.
 */
#include "core/edit/TrackOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/edit/Editor.h"
#include "core/l10n/L10n.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "tests/edit/TrackSong.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::Outcome;
using test::TrackSong;

// Success with nothing to do, such as renaming a track to the name it has. No step is expected,
// hence the null label.
constexpr Outcome kUntouched0 = {kEditDone, nullptr};
// The entity is alive but is not one the operation works on: setNotePitch answers this for a
// fretted note or a chord, and a bad argument for a dead handle.
constexpr Outcome kUntouched1 = {kEditNoEntity, nullptr};
// The arguments make sense, but a rule of the song forbids the result, such as a capo on a keys
// track or a second lane for the same drum element.
constexpr Outcome kUntouched2 = {kEditRejected, nullptr};
// An argument is out of range or names a track, clip or note that can't take the operation.
constexpr Outcome kUntouched3 = {kEditBadArgument, nullptr};
constexpr Outcome done(const char* label) { return Outcome{kEditDone, label}; }

// The operation is a std::function, not a plain function pointer, because one row captures the
// dead handle.
struct TrackCase {
    const char* name;
    std::function<u32(TrackSong&)> op;
    Outcome expected;
};

// Tries values at and just past the limits: volume 127 passes while 128 and -1 fail, and pan
// passes at -64 and 63 but fails at 64. A velocity of 0 and a note length of 0 are refused too.
TEST(TrackOps, ResultCodesLabelsAndUndo) {
    // A handle that no entity in the song answers to, for the row that expects a bad argument.
    const Handle dead = makeHandle(4000, 1);
    const TrackCase cases[] = {
        {"addTrack", [](TrackSong& s) { return addTrack(s.editor, "Lead", kTuningDropD, nullptr); }, done("Add Track")},
        {"addTrack preset 13", [](TrackSong& s) { return addTrack(s.editor, "Lead", 13, nullptr); }, kUntouched3},
        {"addDrumTrack", [](TrackSong& s) { return addDrumTrack(s.editor, "Perc", kKitPercussion, nullptr); },
         done("Add Drum Track")},
        {"addDrumTrack kit 2", [](TrackSong& s) { return addDrumTrack(s.editor, "Perc", 2, nullptr); }, kUntouched3},
        {"addKeysTrack", [](TrackSong& s) { return addKeysTrack(s.editor, "Organ", 16, 36, 96, nullptr); },
         done("Add Keys Track")},
        {"addKeysTrack program 128", [](TrackSong& s) { return addKeysTrack(s.editor, "Organ", 128, 36, 96, nullptr); },
         kUntouched3},
        {"addKeysTrack high 128", [](TrackSong& s) { return addKeysTrack(s.editor, "Organ", 0, 36, 128, nullptr); },
         kUntouched3},
        {"renameTrack", [](TrackSong& s) { return renameTrack(s.editor, s.guitar, "Rhythm"); }, done("Rename Track")},
        {"renameTrack same name", [](TrackSong& s) { return renameTrack(s.editor, s.guitar, "Guitar"); }, kUntouched0},
        {"renameTrack null", [](TrackSong& s) { return renameTrack(s.editor, s.guitar, nullptr); }, kUntouched3},
        {"renameTrack no track", [](TrackSong& s) { return renameTrack(s.editor, 9999, "X"); }, kUntouched3},
        {"setTrackProgram", [](TrackSong& s) { return setTrackProgram(s.editor, s.guitar, 30); },
         done("Change Instrument")},
        {"setTrackProgram 128", [](TrackSong& s) { return setTrackProgram(s.editor, s.guitar, 128); }, kUntouched3},
        {"setTrackSoundFont", [](TrackSong& s) { return setTrackSoundFont(s.editor, s.guitar, true); },
         done("Change Sound")},
        {"setTrackSoundFont no track", [](TrackSong& s) { return setTrackSoundFont(s.editor, 9999, true); },
         kUntouched3},
        {"setTrackSynth on", [](TrackSong& s) { return setTrackSynth(s.editor, s.keys, true); },
         done("Play the Synth")},
        {"setTrackSynth off", [](TrackSong& s) { return setTrackSynth(s.editor, s.keys, false); }, kUntouched0},
        {"setTrackSynth drums", [](TrackSong& s) { return setTrackSynth(s.editor, s.drums, true); }, kUntouched3},
        {"setTrackVolume 127", [](TrackSong& s) { return setTrackVolume(s.editor, s.guitar, 127); },
         done("Track Volume")},
        {"setTrackVolume -1", [](TrackSong& s) { return setTrackVolume(s.editor, s.guitar, -1); }, kUntouched3},
        {"setTrackVolume 128", [](TrackSong& s) { return setTrackVolume(s.editor, s.guitar, 128); }, kUntouched3},
        {"setTrackPan -64", [](TrackSong& s) { return setTrackPan(s.editor, s.guitar, -64); }, done("Track Pan")},
        {"setTrackPan 63", [](TrackSong& s) { return setTrackPan(s.editor, s.guitar, 63); }, done("Track Pan")},
        {"setTrackPan 64", [](TrackSong& s) { return setTrackPan(s.editor, s.guitar, 64); }, kUntouched3},
        {"setTrackCapo 2", [](TrackSong& s) { return setTrackCapo(s.editor, s.guitar, 2); }, done("Change Capo")},
        {"setTrackCapo 25", [](TrackSong& s) { return setTrackCapo(s.editor, s.guitar, 25); }, kUntouched2},
        {"setTrackCapo no track", [](TrackSong& s) { return setTrackCapo(s.editor, 9999, 2); }, kUntouched3},
        // A capo only on a fretted track: the song file keeps none for other kinds.
        {"setTrackCapo keys", [](TrackSong& s) { return setTrackCapo(s.editor, s.keys, 2); }, kUntouched2},
        {"setTrackCapo drums", [](TrackSong& s) { return setTrackCapo(s.editor, s.drums, 1); }, kUntouched2},
        {"setKeysHands", [](TrackSong& s) { return setKeysHands(s.editor, s.keys, 3); }, done("Hands")},
        {"setKeysHands unchanged", [](TrackSong& s) { return setKeysHands(s.editor, s.keys, 0); }, kUntouched0},
        {"setKeysHands 16", [](TrackSong& s) { return setKeysHands(s.editor, s.keys, 16); }, kUntouched3},
        {"setKeysHands guitar", [](TrackSong& s) { return setKeysHands(s.editor, s.guitar, 1); }, kUntouched3},
        {"addVoice", [](TrackSong& s) { return addVoice(s.editor, s.guitar, nullptr); }, done("Add Voice")},
        {"addVoice no track", [](TrackSong& s) { return addVoice(s.editor, 9999, nullptr); }, kUntouched3},
        {"addKeyNote", [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, 480, 240, 64, 90, nullptr); },
         done("Add Note")},
        {"addKeyNote pitch 128", [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, 0, 240, 128, 90, nullptr); },
         kUntouched3},
        {"addKeyNote velocity 0", [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, 0, 240, 60, 0, nullptr); },
         kUntouched3},
        {"addKeyNote velocity 200",
         [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, 0, 240, 60, 200, nullptr); }, kUntouched3},
        {"addKeyNote length 0", [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, 0, 0, 60, 90, nullptr); },
         kUntouched3},
        {"addKeyNote start -1", [](TrackSong& s) { return addKeyNote(s.editor, s.keysClip, -1, 240, 60, 90, nullptr); },
         kUntouched3},
        {"addKeyNote guitar", [](TrackSong& s) { return addKeyNote(s.editor, s.guitarClip, 0, 240, 60, 90, nullptr); },
         kUntouched3},
        {"addKeyNote no content", [](TrackSong& s) { return addKeyNote(s.editor, 9999, 0, 240, 60, 90, nullptr); },
         kUntouched3},
        {"setNotePitch", [](TrackSong& s) { return setNotePitch(s.editor, s.k0, 62); }, done("Change Pitch")},
        {"setNotePitch unchanged", [](TrackSong& s) { return setNotePitch(s.editor, s.k0, 60); }, kUntouched0},
        {"setNotePitch 128", [](TrackSong& s) { return setNotePitch(s.editor, s.k0, 128); }, kUntouched3},
        {"setNotePitch dead", [dead](TrackSong& s) { return setNotePitch(s.editor, dead, 60); }, kUntouched3},
        {"setNotePitch fretted", [](TrackSong& s) { return setNotePitch(s.editor, s.g0, 60); }, kUntouched1},
        {"setNotePitch chord", [](TrackSong& s) { return setNotePitch(s.editor, s.c0, 60); }, kUntouched1},
        {"addDrumLane", [](TrackSong& s) { return addDrumLane(s.editor, s.drums, 17, 1); }, done("Add Lane")},
        {"addDrumLane taken element", [](TrackSong& s) { return addDrumLane(s.editor, s.drums, 3, 0); }, kUntouched2},
        {"addDrumLane no element", [](TrackSong& s) { return addDrumLane(s.editor, s.drums, 60, 0); }, kUntouched3},
        {"addDrumLane guitar", [](TrackSong& s) { return addDrumLane(s.editor, s.guitar, 17, 0); }, kUntouched3},
        {"deleteTrack guitar", [](TrackSong& s) { return deleteTrack(s.editor, s.guitar); }, done("Delete Track")},
        {"deleteTrack drums", [](TrackSong& s) { return deleteTrack(s.editor, s.drums); }, done("Delete Track")},
        {"deleteTrack keys", [](TrackSong& s) { return deleteTrack(s.editor, s.keys); }, done("Delete Track")},
        {"deleteTrack chords", [](TrackSong& s) { return deleteTrack(s.editor, s.chordsTrack); }, done("Delete Track")},
        {"deleteTrack none", [](TrackSong& s) { return deleteTrack(s.editor, 9999); }, kUntouched3},
    };
    // Runs each row by itself under its name, with the result code and the label checked together.
    for (const TrackCase& c : cases) test::checkEdit<TrackSong>(c.name, c.op, c.expected);
}

// --- New tracks and settings --------------------------------------------------------------

TEST(TrackOps, NewTracksGetTheirVolumeAndOneVoice) {
    struct Case {
        TuningPreset preset;
        u8 volume;
    };
    // Both bass presets start quieter, at 90, and the two others at 100.
    const Case cases[] = {{kTuningStandard, 100}, {kTuningBass, 90}, {kTuningFiveStringBass, 90}, {kTuningBaritone, 100}};
    for (const Case& c : cases) {
        TrackSong s;
        u32 id = 0;
        ASSERT_EQ(addTrack(s.editor, "New", c.preset, &id), kEditDone);
        ASSERT_NE(s.doc.track(id), nullptr);
        EXPECT_EQ(s.doc.track(id)->volume, c.volume) << "preset " << c.preset;
        u32 voices = 0;
        // Adds 1 for each voice of the new track, as a bool counts as 0 or 1. Voices of the song's
        // other tracks add nothing.
        for (const Voice& v : s.doc.voices) voices += v.trackId == id;
        EXPECT_EQ(voices, 1u) << "preset " << c.preset;
    }
}

TEST(TrackOps, SynthAndSoundFontExcludeEachOther) {
    TrackSong s;
    // The keys track must start with the SoundFont flag, or turning the synth on would have
    // nothing to clear.
    ASSERT_NE(s.doc.track(s.keys)->flags & kTrackSoundFont, 0);
    ASSERT_EQ(setTrackSynth(s.editor, s.keys, true), kEditDone);
    // Masking with both flags and comparing with one shows in a single check that this one is set
    // and the other is cleared.
    EXPECT_EQ(s.doc.track(s.keys)->flags & (kTrackSoundFont | kTrackSynth), kTrackSynth);
    ASSERT_EQ(setTrackSoundFont(s.editor, s.keys, true), kEditDone);
    EXPECT_EQ(s.doc.track(s.keys)->flags & (kTrackSoundFont | kTrackSynth), kTrackSoundFont);
    // Turning the SoundFont off doesn't turn the synth back on: both flags end up clear.
    ASSERT_EQ(setTrackSoundFont(s.editor, s.keys, false), kEditDone);
    EXPECT_EQ(s.doc.track(s.keys)->flags & (kTrackSoundFont | kTrackSynth), 0);
}

TEST(TrackOps, RenameCutsAtACharacterBoundary) {
    TrackSong s;
    // 23 two-byte characters and one more: 48 bytes, cut to 46 rather than
    // splitting the 24th character at byte 47.
    std::string name;
    for (int i = 0; i < 24; ++i) name += "\xC3\xA9";
    ASSERT_EQ(renameTrack(s.editor, s.guitar, name.c_str()), kEditDone);
    // strlen counts bytes, not characters: 23 characters of two bytes each make 46.
    EXPECT_EQ(std::strlen(s.doc.track(s.guitar)->name), 46u);
}

TEST(TrackOps, CapoThatSilencesANoteIsRefusedBeforeTheStep) {
    TrackSong s;
    // Fret 60 on the high E string sounds 124; a capo of 4 would push it past 127.
    s.add(test::fretted(s.guitarClip, 1920, 0, 60));
    std::string before = s.state();
    EXPECT_EQ(setTrackCapo(s.editor, s.guitar, 4), kEditRejected);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_TRUE(s.state() == before);
    // A capo of 3 takes the note to 127, the highest pitch allowed, so the limit itself is still
    // accepted.
    EXPECT_EQ(setTrackCapo(s.editor, s.guitar, 3), kEditDone);
}

// A note outside the track's range isn't refused. The range grows to hold it, at whichever end is
// needed, and the growth belongs to the step of the note edit.
TEST(TrackOps, KeyNoteBelowTheRangeWidensItInTheSameStep) {
    TrackSong s;
    std::string before = s.state();
    Handle h{};
    ASSERT_EQ(addKeyNote(s.editor, s.keysClip, 0, 240, 12, 90, &h), kEditDone);
    EXPECT_EQ(s.doc.track(s.keys)->range[0], 12);
    // Only the low end moves for pitch 12; the high end stays at 108.
    EXPECT_EQ(s.doc.track(s.keys)->range[1], 108);
    EXPECT_EQ(s.read(h).noteBase.pitch, 12);
    ASSERT_EQ(s.steps(), 1u);
    // Pitch 120 lies above 108, so this time the high end follows.
    ASSERT_EQ(setNotePitch(s.editor, h, 120), kEditDone);
    EXPECT_EQ(s.doc.track(s.keys)->range[1], 120);
    ASSERT_EQ(s.steps(), 2u);
    EXPECT_STREQ(s.lastLabel(), "Change Pitch");
    ASSERT_TRUE(s.editor.undo());
    // The two undos take back two steps. If widening the range opened a step of its own, the song
    // would not be back at its start here.
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

// --- Drum lanes -------------------------------------------------------------------------------

// A drum track of three lanes: crash (2 techniques), snare (4), ride (4), with
// a note on every lane at its highest technique, a grace note on the snare
// note from the ride lane, and a lane-volume lane on the ride.
struct LaneSong : TrackSong {
    // Ids of the track, its clip and its two automation lanes. The ride's automation is a lane pan
    // on lane 2 and the crash's a lane volume on lane 0, so an edit can be seen to renumber both.
    u32 kit = 0, kitClip = 0, rideAuto = 0, crashAuto = 0;
    Handle crash{}, snare{}, ride{};

    LaneSong() {
        // Builds a row outside the document. It has to be put into the track table before the
        // voice and the clip can be added, since both need its id.
        Track row = doc.makeDrumTrack("Kit", kKitStandard);
        // The position is the lane index and the value is the drum element: element 0 on lane 0, 3
        // on lane 1 and 1 on lane 2.
        const u8 lanes[] = {0, 3, 1};
        Document::setDrumLanes(row, lanes, 3);
        kit = put(kTableTracks, row);
        doc.addVoice(kit);
        kitClip = doc.addClipContent(kit, 3840);
        // On a drum track the string field holds the lane and the fret field holds the technique.
        crash = add(test::fretted(kitClip, 0, 0, 1));
        EntityRecord r = test::fretted(kitClip, 480, 1, 3);
        // The mask bit marks the record as having grace notes, and the count says how many entries
        // to read, so both have to be set.
        r.mask |= kMaskGrace;
        r.grace.count = 1;
        // The third and fourth values are the lane and the technique. Lane 2 differs from the
        // snare's own lane 1, so the grace note has to be moved separately from the note that
        // carries it.
        r.grace.notes[0] = GraceNote{-60, 60, 2, 1, 80, 0};
        snare = add(r);
        ride = add(test::fretted(kitClip, 960, 2, 3));
        AutomationRow lane = {doc.newId(), kit, u8(kAutomationLanePan), 0, 2, 0, 0};
        rideAuto = put(kTableAutomation, lane);
        lane = {doc.newId(), kit, u8(kAutomationLaneVolume), 0, 0, 0, 0};
        crashAuto = put(kTableAutomation, lane);
        doc.addLaneClip(crashAuto, 0, 960);
        // Takes the last content in the list as the one addLaneClip has just made, so nothing else
        // may add automation content between the two lines.
        add(test::point(doc.autoContents[doc.autoContents.count - 1].id, 0, 100));
    }
    StringFret at(Handle h) const { return read(h).stringFret; }
};

TEST(TrackOps, DrumLaneAtTheFrontMovesEveryNoteUpKeepingTechniques) {
    LaneSong s;
    std::string before = s.state();
    // Inserting at 0 shifts the others by one: crash 0 to 1, snare 1 to 2 and ride 2 to 3.
    ASSERT_EQ(addDrumLane(s.editor, s.kit, 7, 0), kEditDone);  // a kick, one technique
    const Track* t = s.doc.track(s.kit);
    ASSERT_EQ(t->rowCount, 4);
    EXPECT_EQ(t->laneElements[0], 7);
    EXPECT_EQ(t->laneElements[3], 1);
    // The tuning entries follow their elements: 36 for the kick now in front, and 51 for the ride,
    // which moves from index 2 to 3.
    EXPECT_EQ(t->tuning[0], 36);
    EXPECT_EQ(t->tuning[3], 51);
    // The new lane gets the default mix instead of inheriting that of the crash, which was at
    // index 0 before.
    EXPECT_EQ(t->mix[0].volume, defaultDrumMix().volume);
    struct Expect {
        Handle h;
        u8 lane;
        i8 technique;
    };
    // Lane numbers go up by one while the techniques stay 1, 3 and 3. A technique checked against
    // the wrong element could be cut down, since the kick has just one.
    for (Expect e : {Expect{s.crash, 1, 1}, Expect{s.snare, 2, 3}, Expect{s.ride, 3, 3}}) {
        EXPECT_EQ(s.at(e.h).string, e.lane);
        EXPECT_EQ(s.at(e.h).fret, e.technique);
    }
    // The grace note goes with the ride from 2 to 3, not with the snare, and keeps its technique.
    EXPECT_EQ(s.read(s.snare).grace.notes[0].string, 3);
    EXPECT_EQ(s.read(s.snare).grace.notes[0].fretOrPitch, 1);
    EXPECT_EQ(s.doc.automationLane(s.rideAuto)->lane, 3);
    EXPECT_EQ(s.doc.automationLane(s.crashAuto)->lane, 1);
    // The row, the notes, the grace note and the automation are all changed in one step.
    ASSERT_EQ(s.steps(), 1u);
    EXPECT_STREQ(s.lastLabel(), "Add Lane");
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(TrackOps, DrumLaneAppendedLeavesTheLanesAlone) {
    LaneSong s;
    // An index of -1 appends the lane, so no existing note needs to move.
    ASSERT_EQ(addDrumLane(s.editor, s.kit, 7, -1), kEditDone);
    EXPECT_EQ(s.doc.track(s.kit)->laneElements[3], 7);
    EXPECT_EQ(s.at(s.ride).string, 2);
    EXPECT_EQ(s.at(s.ride).fret, 3);
}

TEST(TrackOps, DrumLaneBeforeTheLastMovesItsNotesPastTheOldLanes) {
    // The ride's notes move to a lane the old row lacks, while the kick, with a
    // single technique, takes the ride's old index: the row must not be refused
    // for a choke note that is only passing through.
    LaneSong s;
    std::string before = s.state();
    // Index 2 is where the ride was. The crash and the snare stay, and only what belongs to the
    // ride moves to 3.
    ASSERT_EQ(addDrumLane(s.editor, s.kit, 7, 2), kEditDone);
    EXPECT_EQ(s.at(s.ride).string, 3);
    EXPECT_EQ(s.at(s.ride).fret, 3);
    // The snare note keeps its lane, yet its grace note must still be rewritten. An edit that
    // visited only the notes whose own lane changes would miss it.
    EXPECT_EQ(s.read(s.snare).grace.notes[0].string, 3);
    EXPECT_EQ(s.read(s.snare).grace.notes[0].fretOrPitch, 1);
    EXPECT_EQ(s.doc.automationLane(s.rideAuto)->lane, 3);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(TrackOps, DrumLaneLimits) {
    LaneSong s;
    EXPECT_EQ(addDrumLane(s.editor, s.kit, 3, 1), kEditRejected);  // the snare is there
    // Appends elements from 4 upwards, which avoids the 0, 1 and 3 already in use. The row count
    // is read again on each turn, so the loop ends when the track is full.
    for (u32 element = 4; s.doc.track(s.kit)->rowCount < kDrumLaneCount; ++element)
        ASSERT_EQ(addDrumLane(s.editor, s.kit, element, -1), kEditDone);
    std::string before = s.state();
    // The answer is a rejection, not a bad argument: the element is acceptable, but there is no
    // lane left for it.
    EXPECT_EQ(addDrumLane(s.editor, s.kit, 40, 0), kEditRejected);
    EXPECT_TRUE(s.state() == before);
}

TEST(TrackOps, RelaneDropsALaneWithItsNotesGracesAndAutomation) {
    LaneSong s;
    std::string before = s.state();
    // A copy of the row. Changing it leaves the document alone until relane writes it.
    Track row = *s.doc.track(s.kit);
    const u8 lanes[] = {0, 3};  // the ride goes
    Document::setDrumLanes(row, lanes, 2);
    // Indexed by old lane, giving the new lane, with -1 for a lane that is dropped. The old row
    // has three lanes, so only the first three entries count here; the rest are 0.
    const int map[kDrumLaneCount] = {0, 1, -1};
    L10nSlot label = l10nSlot("Remove Lane");
    ASSERT_EQ(relane(s.editor, row, map, label), kEditDone);
    EXPECT_FALSE(s.doc.entities.isAlive(s.ride));
    // The grace note was on the dropped ride lane, so it goes, and the mask bit with it. The snare
    // note that carried it stays, with its technique.
    EXPECT_EQ(s.read(s.snare).mask & kMaskGrace, 0u);
    EXPECT_EQ(s.at(s.snare).fret, 3);
    EXPECT_EQ(s.doc.automationLane(s.rideAuto), nullptr);
    // Automation goes by lane: the crash's lane is kept, so its automation survives.
    EXPECT_NE(s.doc.automationLane(s.crashAuto), nullptr);
    EXPECT_STREQ(s.lastLabel(), "Remove Lane");
    ASSERT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

TEST(TrackOps, RelaneRefusedByTheTrackRuleChangesNothing) {
    // Lane 2 goes, so its note is deleted before the new row is written; the
    // row carries a pad the track rule refuses. The deletion must not stay.
    LaneSong s;
    std::string before = s.state();
    Track row = *s.doc.track(s.kit);
    const u8 lanes[] = {0, 3};
    Document::setDrumLanes(row, lanes, 2);
    // Sets the top bit of the pad bits, which gets past the argument checks and fails only when
    // the row is written. By then the ride note has been deleted.
    row.padBits = 1u << 31;
    const int map[kDrumLaneCount] = {0, 1, -1};
    L10nSlot label = l10nSlot("Remove Lane");
    EXPECT_EQ(relane(s.editor, row, map, label), kEditRejected);
    // A depth of 0 means no step is left open, so the next edit starts a step of its own.
    EXPECT_EQ(s.editor.history.depth, 0u);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_TRUE(s.doc.entities.isAlive(s.ride));
    EXPECT_TRUE(s.state() == before);

    // Inside a caller's step the refusal takes the caller's step back too and
    // leaves none open, so the caller must not commit.
    s.editor.history.begin("Outer");
    // Gives the outer step something to lose. Without a successful edit here, the state comparison
    // below couldn't show that the caller's work is taken back too.
    ASSERT_EQ(setTrackVolume(s.editor, s.kit, 10), kEditDone);
    EXPECT_EQ(relane(s.editor, row, map, label), kEditRejected);
    EXPECT_EQ(s.editor.history.depth, 0u);
    // The state was recorded before the volume change, so a match means that the volume is back as
    // well.
    EXPECT_TRUE(s.state() == before);
}

// Each fault must be found before the first change is made: the answer is a bad argument, not a
// rejection, and there is no step to take back.
TEST(TrackOps, RelaneArgumentsCheckedFirst) {
    struct Case {
        const char* name;
        // Gets the row and the lane map but not the song, so a change that needs an id from the
        // song has to leave a mark instead.
        std::function<void(Track&, int*)> change;
    };
    const Case cases[] = {
        {"no lanes", [](Track& t, int*) { t.rowCount = 0; }},
        {"17 lanes", [](Track& t, int*) { t.rowCount = 17; }},
        {"unknown element", [](Track& t, int*) { t.laneElements[1] = 60; }},
        {"repeated element", [](Track& t, int*) { t.laneElements[1] = t.laneElements[0]; }},
        {"lane sent past the row", [](Track&, int* map) { map[2] = 3; }},
        {"not a drum track", [](Track& t, int*) { t.id = 0; }},
    };
    for (const Case& c : cases) {
        LaneSong s;
        std::string before = s.state();
        Track row = *s.doc.track(s.kit);
        // Maps each of the three lanes to itself, a valid request until the case spoils it. With
        // three lanes the targets run from 0 to 2, so sending lane 2 to 3 is one too far.
        int map[kDrumLaneCount] = {0, 1, 2};
        c.change(row, map);
        // The id 0 is the mark left by the "not a drum track" case. It is replaced by the guitar's
        // id here, where the song is at hand.
        if (row.id == 0) row.id = s.guitar;
        L10nSlot label = l10nSlot("Relane");
        EXPECT_EQ(relane(s.editor, row, map, label), kEditBadArgument) << c.name;
        EXPECT_TRUE(s.state() == before) << c.name;
        EXPECT_EQ(s.steps(), 0u) << c.name;
    }
}

// --- Deleting a track -------------------------------------------------------------------------

TEST(TrackOps, DeleteTrackTakesEverythingOnItAndOneUndoBringsItBack) {
    TrackSong s;
    std::string before = s.state();
    u64 hash = s.doc.hash();
    // The count of live entities is compared as well, so an undo that leaves an extra entity alive
    // shows up directly.
    u32 alive = s.doc.entities.aliveCount();
    ASSERT_EQ(deleteTrack(s.editor, s.guitar), kEditDone);
    const u32 g = s.guitar;
    EXPECT_EQ(s.doc.track(g), nullptr);
    for (const Voice& v : s.doc.voices) EXPECT_NE(v.trackId, g);
    for (const DocContent& c : s.doc.contents) EXPECT_NE(c.trackId, g) << "content " << c.id;
    EXPECT_EQ(s.doc.instance(s.guitarInstance), nullptr);
    EXPECT_EQ(s.doc.instance(s.guitarLinked), nullptr);
    for (const AutomationLane& l : s.doc.automationLanes) EXPECT_NE(l.trackId, g);
    EXPECT_EQ(s.doc.autoContent(s.ccClip), nullptr);
    EXPECT_EQ(s.doc.autoInstance(s.ccInstance), nullptr);
    // A total of 0 is right because the song's one send comes from the guitar. The patch nodes and
    // wires below are likewise all the guitar's.
    EXPECT_EQ(s.doc.sends.count, 0u);
    EXPECT_EQ(s.doc.smartPart(s.smartId), nullptr);
    EXPECT_EQ(s.doc.clefRow(s.clefId), nullptr);
    EXPECT_EQ(s.doc.take(s.takeId), nullptr);
    EXPECT_EQ(s.doc.rhythmCell(s.cellId), nullptr);
    EXPECT_EQ(s.doc.readBar(s.readBarId), nullptr);
    EXPECT_EQ(s.doc.slur(s.slurId), nullptr);
    EXPECT_EQ(s.doc.patchNodes.count, 0u);
    EXPECT_EQ(s.doc.patchWires.count, 0u);
    // Layers belong to the song and not to a track, so they stay and lose just their entry for the
    // guitar. The first keeps the keys, and the second stays even with no tracks.
    ASSERT_NE(s.doc.layer(s.layerFull), nullptr);
    EXPECT_EQ(s.doc.layer(s.layerFull)->trackCount, 1);
    EXPECT_EQ(s.doc.layer(s.layerFull)->tracks[0], s.keys);
    ASSERT_NE(s.doc.layer(s.layerSolo), nullptr);
    EXPECT_EQ(s.doc.layer(s.layerSolo)->trackCount, 0);
    EXPECT_FALSE(s.doc.entities.isAlive(s.g0));
    EXPECT_FALSE(s.doc.entities.isAlive(s.ccPoint));
    // Other tracks keep theirs.
    EXPECT_TRUE(s.doc.entities.isAlive(s.d0));
    EXPECT_TRUE(s.doc.entities.isAlive(s.drumPoint));
    EXPECT_NE(s.doc.instance(s.drumInstance), nullptr);

    ASSERT_EQ(s.steps(), 1u);
    ASSERT_TRUE(s.editor.undo());
    EXPECT_EQ(s.doc.hash(), hash);
    EXPECT_EQ(s.doc.entities.aliveCount(), alive);
    EXPECT_TRUE(s.state() == before);
}

TEST(TrackOps, OwnersFreeEverything) {
    // Declared outside the inner block, so that the song and its undo history are destroyed before
    // the check at the end.
    test::LiveCheck live;
    {
        TrackSong s;
        ASSERT_EQ(deleteTrack(s.editor, s.guitar), kEditDone);
        ASSERT_TRUE(s.editor.undo());
        // Adds a step after an undo, so the history has held both an undone deletion and a newer
        // edit by the time the song is destroyed.
        ASSERT_EQ(addDrumLane(s.editor, s.drums, 17, 0), kEditDone);
    }
    live.expectNoLeak();
}

}  // namespace
}  // namespace vx
