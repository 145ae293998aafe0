/*
 * Checks the operations that decide what a track sounds like and where it is sent: takes, drum
 * sources, sampled instruments, built-in sounds, buses and sends. A table runs single operations
 * and pins down the result code and undo label of each. The later tests build their own song, call
 * the operations in sequence and read the outcome back through document queries, step counts and
 * state strings. A state string taken before an edit and compared after an undo or a refusal shows
 * that nothing was left behind.
 */
#include "core/edit/SoundOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "core/model/PatchBuild.h"
#include "tests/edit/TrackSong.h"

namespace vx {
namespace {

using test::Outcome;

// The call succeeds but finds nothing to change. A null label means that no undo step is expected,
// so a caller can't tell this from a real edit by the code alone.
constexpr Outcome kUntouched0 = {kEditDone, nullptr};
// A refused argument: the song stays as it was and no step is expected.
constexpr Outcome kUntouched3 = {kEditBadArgument, nullptr};
// An edit that goes through, paired with the label its undo step must carry.
constexpr Outcome done(const char* label) { return Outcome{kEditDone, label}; }

// Compares 11 characters, the length of "sound:amped", so what follows the prefix doesn't matter:
// "sound:amped-strat" matches and "sound:grand" doesn't. A null key counts as not amped.
bool testAmped(const char* key) { return key && std::strncmp(key, "sound:amped", 11) == 0; }

// The track song with a sample kit and two sampled instruments in its library,
// one of which carries its own amp. The guitar plays source -> amp -> output;
// drums and keys have no graph yet; the guitar sends 90 to the bus "Verb".
struct SoundSong : test::TrackSong {
    // Library ids, known once the constructor has run. The table's lambdas therefore read them
    // from the song they are given instead of storing numbers.
    u32 rockKit = 0, piano = 0, ampedGuitar = 0;
    // The last argument separates the two kinds of entry: false for the drum kit, true for the
    // instruments. Choosing an instrument for a track honours it and refuses rockKit, while
    // setTrackDrumSource accepts piano as well.
    SoundSong() {
        rockKit = doc.kits.add("kits/rock", "Rock", doc.newId(), false);
        piano = doc.kits.add("sound:grand", "Grand", doc.newId(), true);
        ampedGuitar = doc.kits.add("sound:amped-strat", "Strat", doc.newId(), true);
    }
    const PatchNode* source(u32 track) const { return firstNode(doc, track, kProcessorSource); }
    // Gives 0 for a track without a source node. That can't be mistaken for a single take, which
    // is stored as 1.
    f32 takes(u32 track) const { return source(track) ? source(track)->params[kSourceTakes] : 0.0f; }
    // Reads the amp node without a null check, so call it only while the guitar's graph still
    // holds that node.
    bool ampBypassed() const { return node(doc, ampNode)->flags & kNodeBypassed; }
    // Uses EXPECT because the ASSERT macros of GoogleTest return without a value and so don't
    // compile in a function that returns one. After a failure the test carries on with whatever id
    // holds.
    u32 addUnnamedBus() {
        u32 id = 0;
        EXPECT_EQ(addBus(editor, nullptr, 0, &id), kEditDone);
        return id;
    }
};

// One row of the table: op returns the result code, and expected pairs that code with the undo
// label.
struct SoundCase {
    const char* name;
    std::function<u32(SoundSong&)> op;
    Outcome expected;
};

// Covers both sides of each limit where there is one. A send of 128 or -1 is a bad argument, while
// level 0 is valid: it removes an existing send, and does nothing where the track has none.
TEST(SoundOps, ResultCodesLabelsAndUndo) {
    // The drum source kinds used here are 0 for the drum synth, 1 for the SoundFont kit and 2 for
    // a sample kit, which alone needs a kit id. Drum machines are picked by program: 24, 25 or 0
    // for the plain synth. The id 9999 stands for an entity the song lacks.
    const SoundCase cases[] = {
        // Takes.
        {"double the guitar", [](SoundSong& s) { return setTrackDoubled(s.editor, s.guitar, true); },
         done("Double-Track")},
        {"single take already", [](SoundSong& s) { return setTrackDoubled(s.editor, s.guitar, false); }, kUntouched0},
        {"double keys without patch", [](SoundSong& s) { return setTrackDoubled(s.editor, s.keys, true); },
         done("Double-Track")},
        {"single keys without patch", [](SoundSong& s) { return setTrackDoubled(s.editor, s.keys, false); },
         kUntouched0},
        {"double track 0", [](SoundSong& s) { return setTrackDoubled(s.editor, 0, true); }, kUntouched3},
        {"double missing track", [](SoundSong& s) { return setTrackDoubled(s.editor, 9999, true); }, kUntouched3},
        // Drum sources.
        {"sample kit", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 2, s.rockKit); },
         done("Choose Kit")},
        {"kit id of an instrument",
         [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 2, s.piano); }, done("Choose Kit")},
        {"kit not in library", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 2, 9999); },
         kUntouched3},
        {"kit 0", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 2, 0); }, kUntouched3},
        {"drum synth", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 0, 0); },
         done("Drum Synth")},
        {"SoundFont kit already", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 1, 0); },
         kUntouched0},
        {"kind 3", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.drums, 3, 0); }, kUntouched3},
        {"drum source on guitar", [](SoundSong& s) { return setTrackDrumSource(s.editor, s.guitar, 0, 0); },
         kUntouched3},
        {"909", [](SoundSong& s) { return setTrackDrumMachine(s.editor, s.drums, 24); }, done("909 Kit")},
        {"808", [](SoundSong& s) { return setTrackDrumMachine(s.editor, s.drums, 25); }, done("808 Kit")},
        {"drum machine 0", [](SoundSong& s) { return setTrackDrumMachine(s.editor, s.drums, 0); },
         done("Drum Synth")},
        {"drum machine 26", [](SoundSong& s) { return setTrackDrumMachine(s.editor, s.drums, 26); }, kUntouched3},
        {"drum machine on keys", [](SoundSong& s) { return setTrackDrumMachine(s.editor, s.keys, 24); },
         kUntouched3},
        // Instruments.
        {"instrument", [](SoundSong& s) { return setTrackInstrument(s.editor, s.keys, s.piano); },
         done("Choose Instrument")},
        {"instrument of the kit kind", [](SoundSong& s) { return setTrackInstrument(s.editor, s.keys, s.rockKit); },
         kUntouched3},
        {"instrument not in library", [](SoundSong& s) { return setTrackInstrument(s.editor, s.keys, 9999); },
         kUntouched3},
        {"instrument on drums", [](SoundSong& s) { return setTrackInstrument(s.editor, s.drums, s.piano); },
         kUntouched3},
        {"instrument on track 0", [](SoundSong& s) { return setTrackInstrument(s.editor, 0, s.piano); },
         kUntouched3},
        {"no instrument already", [](SoundSong& s) { return setTrackInstrument(s.editor, s.guitar, 0); },
         kUntouched0},
        {"choose amped instrument",
         [](SoundSong& s) { return chooseTrackInstrument(s.editor, s.guitar, s.ampedGuitar, testAmped); },
         done("Choose Instrument")},
        {"choose without predicate",
         [](SoundSong& s) { return chooseTrackInstrument(s.editor, s.guitar, s.ampedGuitar, nullptr); },
         done("Choose Instrument")},
        {"choose drum kit", [](SoundSong& s) { return chooseTrackInstrument(s.editor, s.guitar, s.rockKit, testAmped); },
         kUntouched3},
        // Built-in sounds.
        {"synth", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, s.guitar, 2, testAmped); },
         done("Play the Synth")},
        {"SoundFont", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, s.guitar, 1, testAmped); },
         done("Change Sound")},
        {"sound 3", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, s.guitar, 3, testAmped); }, kUntouched3},
        {"plucked on keys", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, s.keys, 0, testAmped); },
         kUntouched3},
        {"built-in on drums", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, s.drums, 1, testAmped); },
         kUntouched3},
        {"built-in on track 0", [](SoundSong& s) { return setTrackBuiltInSound(s.editor, 0, 1, testAmped); },
         kUntouched3},
        // Buses and sends.
        {"add bus", [](SoundSong& s) { return addBus(s.editor, "Hall", 18, nullptr); }, done("Add Bus")},
        {"add bus without effect", [](SoundSong& s) { return addBus(s.editor, nullptr, 0, nullptr); },
         done("Add Bus")},
        {"bus effect output", [](SoundSong& s) { return addBus(s.editor, "X", kProcessorOutput, nullptr); },
         kUntouched3},
        {"bus effect source", [](SoundSong& s) { return addBus(s.editor, "X", kProcessorSource, nullptr); },
         kUntouched3},
        {"bus effect 27", [](SoundSong& s) { return addBus(s.editor, "X", 27, nullptr); }, kUntouched3},
        {"remove bus", [](SoundSong& s) { return removeBus(s.editor, s.busId); }, done("Remove Bus")},
        {"remove missing bus", [](SoundSong& s) { return removeBus(s.editor, 9999); }, kUntouched3},
        {"new send", [](SoundSong& s) { return setSend(s.editor, s.keys, s.busId, 64); }, done("Send Level")},
        {"change send", [](SoundSong& s) { return setSend(s.editor, s.guitar, s.busId, 30); }, done("Send Level")},
        {"send unchanged", [](SoundSong& s) { return setSend(s.editor, s.guitar, s.busId, 90); }, kUntouched0},
        {"send off", [](SoundSong& s) { return setSend(s.editor, s.guitar, s.busId, 0); }, done("Send Level")},
        {"no send, level 0", [](SoundSong& s) { return setSend(s.editor, s.keys, s.busId, 0); }, kUntouched0},
        {"send level 128", [](SoundSong& s) { return setSend(s.editor, s.keys, s.busId, 128); }, kUntouched3},
        {"send level -1", [](SoundSong& s) { return setSend(s.editor, s.keys, s.busId, -1); }, kUntouched3},
        {"send to missing bus", [](SoundSong& s) { return setSend(s.editor, s.keys, 9999, 5); }, kUntouched3},
        {"send from missing track", [](SoundSong& s) { return setSend(s.editor, 9999, s.busId, 5); }, kUntouched3},
    };
    // The template argument names the song type that the lambdas take, so they can reach the
    // library ids added on top of TrackSong.
    for (const SoundCase& c : cases) test::checkEdit<SoundSong>(c.name, c.op, c.expected);
}

// More than one take counts as doubled. Asking to double a track with 3 takes therefore has
// nothing to do, and a switch off and on again is what reduces it to 2.
TEST(SoundOps, DoublingKeepsQuadTakes) {
    SoundSong s;
    // Writes to the document directly, not through the editor, which is why the step count below
    // is still 0.
    setTakes(s.doc, s.guitar, 3);
    EXPECT_TRUE(isTrackDoubled(s.doc, s.guitar));
    EXPECT_EQ(setTrackDoubled(s.editor, s.guitar, true), kEditDone);
    EXPECT_EQ(s.takes(s.guitar), 3.0f);
    EXPECT_EQ(s.steps(), 0u);
    EXPECT_EQ(setTrackDoubled(s.editor, s.guitar, false), kEditDone);
    EXPECT_EQ(s.takes(s.guitar), 1.0f);
    EXPECT_FALSE(isTrackDoubled(s.doc, s.guitar));
    // Doubling gives two takes, never three.
    EXPECT_EQ(setTrackDoubled(s.editor, s.guitar, true), kEditDone);
    EXPECT_EQ(s.takes(s.guitar), 2.0f);
}

// A kit and an instrument are both library entries, but each has its own query, and the query for
// the other kind must answer 0.
TEST(SoundOps, DrumKitQueriesFollowTheSource) {
    SoundSong s;
    EXPECT_EQ(setTrackDrumSource(s.editor, s.drums, 2, s.rockKit), kEditDone);
    EXPECT_EQ(trackKit(s.doc, s.drums), s.rockKit);
    EXPECT_EQ(trackInstrument(s.doc, s.drums), 0u);
    // The SoundFont flag stays as it was with a sample kit.
    EXPECT_TRUE(s.doc.track(s.drums)->flags & kTrackSoundFont);
    // The same kit again is nothing to do.
    u32 steps = s.steps();
    EXPECT_EQ(setTrackDrumSource(s.editor, s.drums, 2, s.rockKit), kEditDone);
    EXPECT_EQ(s.steps(), steps);

    EXPECT_EQ(setTrackInstrument(s.editor, s.keys, s.piano), kEditDone);
    EXPECT_EQ(trackInstrument(s.doc, s.keys), s.piano);
    EXPECT_EQ(trackKit(s.doc, s.keys), 0u);
    // Counted again because choosing the piano above added a step of its own.
    steps = s.steps();
    EXPECT_EQ(setTrackInstrument(s.editor, s.keys, s.piano), kEditDone);
    EXPECT_EQ(s.steps(), steps) << "choosing the instrument already set opens a step";
}

// Leaving a sample kit for a drum machine changes the kit, the program and the SoundFont flag
// together. One undo has to restore all three.
TEST(SoundOps, DrumMachineFromASampleKitIsOneStep) {
    SoundSong s;
    ASSERT_EQ(setTrackDrumSource(s.editor, s.drums, 2, s.rockKit), kEditDone);
    // Taken after the kit was chosen, so the undo below must bring the sample kit back, not the
    // song's first drum sound.
    std::string before = s.state();
    u32 steps = s.steps();
    EXPECT_EQ(setTrackDrumMachine(s.editor, s.drums, 24), kEditDone);
    EXPECT_EQ(s.steps(), steps + 1);
    EXPECT_STREQ(s.lastLabel(), "909 Kit");
    const Track* t = s.doc.track(s.drums);
    EXPECT_EQ(t->program, 24);
    EXPECT_FALSE(t->flags & kTrackSoundFont);
    EXPECT_EQ(trackKit(s.doc, s.drums), 0u);
    EXPECT_TRUE(s.editor.undo());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole state strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(s.state() == before);

    // Back from a drum machine, program 0 takes the program back too.
    ASSERT_EQ(setTrackDrumMachine(s.editor, s.drums, 25), kEditDone);
    EXPECT_EQ(setTrackDrumMachine(s.editor, s.drums, 0), kEditDone);
    // Looks the track up again instead of using the pointer from before the undo and the later
    // edits.
    EXPECT_EQ(s.doc.track(s.drums)->program, 0);
}

// Walks one amp through amped, plain, amped and built-in sounds. The predicate is passed on each
// call, as it is what tells an amped instrument's key from a plain one.
TEST(SoundOps, AmpsFollowAnAmpedInstrument) {
    SoundSong s;
    // The amp has to start enabled, or the bypass seen after the first choice would prove nothing.
    ASSERT_FALSE(s.ampBypassed());
    EXPECT_EQ(chooseTrackInstrument(s.editor, s.guitar, s.ampedGuitar, testAmped), kEditDone);
    EXPECT_TRUE(s.ampBypassed());
    // The new instrument and the bypassed amp share one step, so a single undo takes back both.
    EXPECT_EQ(s.steps(), 1u);
    // A plain instrument after an amped one enables the amp again.
    EXPECT_EQ(chooseTrackInstrument(s.editor, s.guitar, s.piano, testAmped), kEditDone);
    EXPECT_FALSE(s.ampBypassed());
    EXPECT_EQ(chooseTrackInstrument(s.editor, s.guitar, s.ampedGuitar, testAmped), kEditDone);
    EXPECT_TRUE(s.ampBypassed());
    // The built-in synth clears the instrument and the amps come back, in one step.
    u32 steps = s.steps();
    EXPECT_EQ(setTrackBuiltInSound(s.editor, s.guitar, 2, testAmped), kEditDone);
    EXPECT_EQ(s.steps(), steps + 1);
    EXPECT_FALSE(s.ampBypassed());
    EXPECT_EQ(trackInstrument(s.doc, s.guitar), 0u);
    EXPECT_TRUE(s.doc.track(s.guitar)->flags & kTrackSynth);
}

TEST(SoundOps, NinthBusIsRefused) {
    SoundSong s;  // has one bus
    // Starts at 1 to count the bus the song already has, and so stops with exactly kMaxBuses of
    // them.
    for (u32 i = 1; i < kMaxBuses; i++) ASSERT_EQ(addBus(s.editor, "B", 0, nullptr), kEditDone) << i;
    std::string before = s.state();
    // A value other than 0, so the check below shows that a refused addBus clears the output id
    // instead of leaving it alone.
    u32 id = 77;
    EXPECT_EQ(addBus(s.editor, "B", 0, &id), kEditRejected);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(s.state() == before);
}

// Numbers are given by what is free, not by a running count. The song's own bus has a name of its
// own and takes no number.
TEST(SoundOps, UnnamedBusesTakeTheFirstFreeNumber) {
    SoundSong s;
    u32 first = s.addUnnamedBus();
    u32 second = s.addUnnamedBus();
    EXPECT_STREQ(bus(s.doc, first)->name, "Bus 1");
    EXPECT_STREQ(bus(s.doc, second)->name, "Bus 2");
    EXPECT_EQ(bus(s.doc, first)->volume, 100);
    // With "Bus 1" gone and "Bus 2" still there, the next unnamed bus gets 1 and the one after it
    // gets 3.
    ASSERT_EQ(removeBus(s.editor, first), kEditDone);
    u32 third = s.addUnnamedBus();
    EXPECT_STREQ(bus(s.doc, third)->name, "Bus 1");
    // An empty name counts as none.
    u32 fourth = 0;
    ASSERT_EQ(addBus(s.editor, "", 0, &fourth), kEditDone);
    EXPECT_STREQ(bus(s.doc, fourth)->name, "Bus 3");
}

TEST(SoundOps, LongBusNamesAreCutAtACharacter) {
    SoundSong s;
    u32 id = 0;
    // 30 ASCII bytes then a two-byte character that would end at byte 32.
    ASSERT_EQ(addBus(s.editor, "abcdefghijklmnopqrstuvwxyz1234\xC3\xA9", 0, &id), kEditDone);
    EXPECT_STREQ(bus(s.doc, id)->name, "abcdefghijklmnopqrstuvwxyz1234");
}

TEST(SoundOps, BusEffectsComeBackFullyWet) {
    // Types with a dry switch come back wet only; others keep their defaults.
    static const u32 kTypes[] = {kProcessorReverb, kProcessorHall, kProcessorDelay, kProcessorChorus,
                                 kProcessorCompressor};
    for (u32 type : kTypes) {
        SCOPED_TRACE(type);
        // A new song for each type, so the buses of earlier turns don't add up towards the limit.
        SoundSong s;
        u32 id = 0;
        ASSERT_EQ(addBus(s.editor, nullptr, type, &id), kEditDone);
        const PatchNode* chain[4];
        // Must be an ASSERT: the array is uninitialised, and chain[0] is read next.
        ASSERT_EQ(patchChain(s.doc, id, chain, 4), 1u);
        const PatchNode& n = *chain[0];
        EXPECT_EQ(n.type, type);
        EXPECT_EQ(n.owner, id);
        // A negative index means that the type has no parameter of that name.
        i32 dry = processorParamIndex(type, "dry");
        i32 mix = processorParamIndex(type, "mix");
        PatchNode defaults;
        initNode(&defaults, u8(type));
        if (dry >= 0) {
            EXPECT_EQ(n.params[dry], 0.0f);
            if (mix >= 0) {
                EXPECT_EQ(n.params[mix], 100.0f);
            }
        } else {
            // Compares the whole parameter array byte for byte, so a change to any one parameter
            // shows up.
            EXPECT_EQ(std::memcmp(n.params, defaults.params, sizeof n.params), 0);
        }
        EXPECT_TRUE(isNodeValid(n));
    }
}

// Two tracks send to the new bus, and the guitar also sends to the song's own bus. Removal has to
// go by bus, not by track.
TEST(SoundOps, RemovingABusTakesItsSendsAndGraph) {
    SoundSong s;
    u32 id = 0;
    ASSERT_EQ(addBus(s.editor, "Room", kProcessorReverb, &id), kEditDone);
    ASSERT_EQ(setSend(s.editor, s.keys, id, 40), kEditDone);
    ASSERT_EQ(setSend(s.editor, s.guitar, id, 20), kEditDone);
    std::string before = s.state();
    ASSERT_EQ(removeBus(s.editor, id), kEditDone);
    EXPECT_EQ(bus(s.doc, id), nullptr);
    EXPECT_EQ(patchNodes(s.doc, id, nullptr), 0u);
    EXPECT_EQ(patchWires(s.doc, id, nullptr), 0u);
    EXPECT_EQ(sendOf(s.doc, s.keys, id), nullptr);
    EXPECT_EQ(sendOf(s.doc, s.guitar, id), nullptr);
    EXPECT_NE(sendOf(s.doc, s.guitar, s.busId), nullptr) << "another bus's send went too";
    EXPECT_TRUE(s.editor.undo());
    EXPECT_TRUE(s.state() == before);
}

// The level goes from 90 to 10 in the existing send. Removing it and adding another would give a
// new id and break whatever refers to the old one.
TEST(SoundOps, SendKeepsItsIdWhenItsLevelChanges) {
    SoundSong s;
    ASSERT_EQ(setSend(s.editor, s.guitar, s.busId, 10), kEditDone);
    const Send* send = sendOf(s.doc, s.guitar, s.busId);
    ASSERT_NE(send, nullptr);
    EXPECT_EQ(send->id, s.sendId);
    EXPECT_EQ(send->level, 10);
}

}  // namespace
}  // namespace vx
