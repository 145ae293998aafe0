/*
 * Checks how new or imported songs get default amps, a room reverb mix, a drum kit and
 * instruments, and how the matching edits behave under undo. Table-driven tests cover the pure
 * lookups first: program number, Guitar Pro code or Guitar Pro 5 name in, preset index or negative
 * code out. The builder tests then run the default functions directly on a document and read the
 * resulting tracks, nodes, buses and sends. The edit tests make similar changes through an Editor,
 * counting undo steps and comparing the document hash before the edit with the hash after undo.
 * The host's drum and instrument choices are global tables, so tests that use them hold a guard
 * object that empties them.
 */
#include "core/edit/DefaultMix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "core/edit/Editor.h"
#include "core/edit/PatchOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/AmpPresets.h"
#include "core/model/Document.h"
#include "core/model/Patch.h"
#include "tests/edit/TrackSong.h"

namespace vx {
namespace {

// Quotes a string for failure messages, so that an empty string prints as "" and can be told from
// a null pointer.
std::string text(const char* s) { return s ? '"' + std::string(s) + '"' : "(null)"; }
// Turns a preset index into something readable in a failed comparison: the name for 0 and up, the
// number itself for a negative code. ampPreset is reached only with an index that has passed the
// sign test, so -3 compares as the text "-3".
std::string presetName(i32 index) {
    if (index >= 0) return ampPreset(u32(index)).name;
    return std::to_string(index);
}
// Expected index for a table row. Null becomes -3, the code the two Guitar Pro lookups give when
// no preset fits; the lookup by program uses -1 for that instead.
i32 preset(const char* name) { return name ? ampPresetIndex(name) : -3; }

// --- Lookups ---------------------------------------------------------------------------------

TEST(DefaultMix, AmpByProgram) {
    // Programs 26 to 30 are covered along with their neighbours 25 and 31. Program 28 lies inside
    // that range and still has no amp. 255 shows that a number past 127 gets the same -1 as a
    // program without an amp.
    static const struct {
        u32 program;
        const char* preset;  // null: no amp
    } kCases[] = {
        {26, "Jazz"}, {27, "Clean"}, {28, nullptr}, {29, "Crunch"}, {30, "Hi-Gain Rhythm"},
        {25, nullptr}, {31, nullptr}, {0, nullptr}, {255, nullptr},
    };
    for (const auto& c : kCases) {
        i32 expected = c.preset ? ampPresetIndex(c.preset) : -1;
        EXPECT_EQ(ampPresetForProgram(c.program), expected) << "program " << c.program;
    }
}

TEST(DefaultMix, GuitarProDrive) {
    // The rows probe the edges of each level: E01 and E05 give 1, E06 and E09 give 2, E10 alone
    // gives 3, E11 and E14 give 4. A code has to be a capital E and exactly two digits, so "e10",
    // "E1", "E100" and "E1x" all give 0, as do an empty and a null code.
    static const struct {
        const char* code;
        u32 level;
    } kCases[] = {
        {"E01", 1}, {"E05", 1}, {"E06", 2}, {"E09", 2}, {"E10", 3}, {"E11", 4}, {"E14", 4},
        {"E00", 0}, {"E15", 0}, {"A10", 0}, {"e10", 0}, {"E1", 0}, {"E100", 0}, {"E1x", 0},
        {"", 0},    {nullptr, 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(guitarProDrive(c.code), c.level) << text(c.code);
}

TEST(DefaultMix, AmpByGuitarProCode) {
    // For a guitar the code picks the amp and the level can change the choice: A07 is "Metal" at
    // level 0 but "Metal Boosted" at level 2. For a bass the level decides, so even a null code at
    // level 3 gives "Bass Drive", while level 0 gives no preset. Codes of the wrong length, such
    // as "A1" and "A070", match nothing.
    static const struct {
        const char* code;
        u32 level;
        bool bass;
        const char* preset;  // null: -3
    } kCases[] = {
        {"A07", 2, false, "Metal Boosted"},
        {"A07", 7, false, "Metal"},  // beyond fuzz counts as no drive
        {"A07", 0, false, "Metal"},
        {"A02", 0, false, "Clean"},
        {"A13", 4, false, "Rock Rhythm"},
        {"A01", 0, false, "Chime"},
        {"A04", 1, false, "Metal Tight"},
        {"A10", 2, false, nullptr},
        {"A00", 0, false, nullptr},
        {"A1", 2, false, nullptr},
        {"A070", 2, false, nullptr},
        {"E07", 2, false, nullptr},
        {nullptr, 2, false, nullptr},
        {"A07", 1, true, "Bass Drive"},
        {nullptr, 3, true, "Bass Drive"},
        {"A07", 0, true, nullptr},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(presetName(ampPresetForGuitarPro(c.code, c.level, c.bass)), presetName(preset(c.preset)))
            << text(c.code) << " level " << c.level << (c.bass ? " bass" : "");
}

TEST(DefaultMix, AmpByGuitarPro5Name) {
    // The start of the name chooses the amp and a drive word later in it can change the preset:
    // "American Clean" is "Clean", but with "Tube Screamer" it becomes "Blues Lead". A bass track
    // is matched differently: it needs the word "bass" anywhere, in either case, and a drive word
    // as well. That is why "Bass Stack" and "American Clean - Fuzz" both give -3 there.
    static const struct {
        const char* name;
        bool bass;
        const char* preset;  // null: -3
    } kCases[] = {
        {"British Stack Dist - Hard Rock", false, "Hi-Gain Rhythm"},
        {"British Stack Dist - Ratchet", false, "Rock Rhythm"},  // "rat" is no word there
        {"British Stack Dist - Pro-Rat", false, "Hi-Gain Rhythm"},
        {"British Stack Clean - Blues", false, "Blues Lead"},
        {"American Clean - Tube Screamer", false, "Blues Lead"},
        {"American Clean", false, "Clean"},
        {"American Tweed - Crunch", false, "Blues Lead"},
        {"Recti Lead - Metal", false, "Metal Boosted"},
        {"Recti Lead - metal fuzz", false, "Metal Boosted"},  // the first word in order wins
        {"Recti Lead - Lead", false, "Metal Boosted"},
        {"Top 30 - Fuzz", false, "Rock Rhythm"},
        {"Metal - American Clean", false, nullptr},  // the amp must begin the name
        {"Fretless - Metal", false, nullptr},
        {"", false, nullptr},
        {nullptr, false, nullptr},
        {"Bass Stack - Fuzz", true, "Bass Drive"},
        {"Big BASS - overdrive", true, "Bass Drive"},
        {"Bass Stack", true, nullptr},        // no drive
        {"Basses - Fuzz", true, nullptr},     // "bass" is no word there
        {"American Clean - Fuzz", true, nullptr},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(presetName(ampPresetForGuitarPro5(c.name, c.bass)), presetName(preset(c.preset)))
            << text(c.name) << (c.bass ? " bass" : "");
}

TEST(DefaultMix, ContainsWord) {
    // A match ignores case and must not touch another letter on either side, so "brat" and "rats"
    // fail. A hyphen, a space, a digit or the end of the text is a valid border, so "Rat7" passes.
    // Spaces inside the searched word count exactly: two spaces do not match one. A null or empty
    // argument on either side is never found.
    static const struct {
        const char* text;
        const char* word;
        bool found;
    } kCases[] = {
        {"Hard Rock", "hard rock", true}, {"Ratchet", "rat", false},  {"brat", "rat", false},
        {"Pro-Rat 2", "rat", true},       {"Rat7", "rat", true},      {"RAT", "rat", true},
        {"a rat", "rat", true},           {"rats", "rat", false},     {"hard  rock", "hard rock", false},
        {nullptr, "rat", false},          {"rat", nullptr, false},    {"rat", "", false},
        {"", "rat", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(containsWord(c.text, c.word), c.found) << text(c.text) << " " << text(c.word);
}

TEST(DefaultMix, InstrumentRoles) {
    Document doc;
    doc.init(nullptr);
    Track synthGuitar = doc.makeTrack("G", kTuningStandard);
    synthGuitar.flags |= kTrackSynth;
    Track bassProgramGuitar = doc.makeTrack("G", kTuningStandard);
    // The strings stay those of a standard guitar; the program alone must turn the role into bass.
    bassProgramGuitar.program = 38;
    Track synthKeys = doc.makeKeysTrack("K", 0, 21, 108);
    synthKeys.flags |= kTrackSynth;
    // kNames, tracks and expected are parallel arrays of twelve entries, matched by position. A
    // new case has to go into all three at the same place, since the loop takes its bound from
    // tracks alone.
    static const char* const kNames[] = {"standard guitar", "seven-string", "bass", "five-string bass",
                                         "baritone", "bass program on guitar strings", "guitar with synth",
                                         "piano", "organ", "piano with synth", "drums", "audio"};
    const Track tracks[] = {
        doc.makeTrack("G", kTuningStandard),
        doc.makeTrack("G", kTuningSevenString),
        doc.makeTrack("B", kTuningBass),
        doc.makeTrack("B", kTuningFiveStringBass),
        doc.makeTrack("B", kTuningBaritone),
        bassProgramGuitar,
        synthGuitar,
        doc.makeKeysTrack("K", 0, 21, 108),
        doc.makeKeysTrack("K", 16, 21, 108),
        synthKeys,
        doc.makeDrumTrack("D", kKitStandard),
        doc.makeAudioTrack("A"),
    };
    // The synth flag takes the role away: the guitar and the piano that carry it expect kRoleNone,
    // while their plain versions have roles. A baritone still counts as a guitar, and among the
    // keys program 0 is a piano but program 16 has no role.
    const u32 expected[] = {kRoleGuitar, kRoleGuitar, kRoleBass, kRoleBass, kRoleGuitar, kRoleBass,
                            kRoleNone,   kRolePiano,  kRoleNone, kRoleNone, kRoleNone,  kRoleNone};
    for (u32 i = 0; i < sizeof tracks / sizeof tracks[0]; i++)
        EXPECT_EQ(defaultInstrumentRole(tracks[i]), expected[i]) << kNames[i];
    doc.destroy();
}

// --- Builders ----------------------------------------------------------------------------------

// A song as an importer leaves it: a clean guitar (program 27), a bass, a muted
// guitar that plays the SoundFont, drums and a piano; no graphs, no buses.
struct NewSong {
    Document doc;
    // Track ids, not positions or pointers; each use looks the track up again through the
    // document.
    u32 guitar = 0, bass = 0, soundFontGuitar = 0, drums = 0, keys = 0;
    NewSong() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        bass = doc.addTrack("Bass", kTuningBass);
        soundFontGuitar = doc.addTrack("Overdrive", kTuningStandard);
        // Program 29 would earn the "Crunch" amp on its own, so when this track stays without one,
        // the SoundFont flag set next is the reason.
        doc.track(soundFontGuitar)->program = 29;
        doc.track(soundFontGuitar)->flags |= kTrackSoundFont;
        drums = doc.addDrumTrack("Drums", kKitStandard);
        keys = doc.tracks.push(doc.makeKeysTrack("Piano", 0, 21, 108))->id;
    }
    // An Editor set up on this document keeps working with it, so tests call editor.destroy()
    // before the song leaves its scope.
    ~NewSong() { doc.destroy(); }
    // Finds the parameter's slot from the node's type and key. The index is used unchecked, so the
    // key must be one that this processor type has.
    f32 param(const PatchNode& n, const char* key) const { return n.params[processorParamIndex(n.type, key)]; }
};

TEST(DefaultMix, ProgramAmps) {
    NewSong s;
    applyProgramAmps(s.doc);
    EXPECT_EQ(trackAmpPreset(s.doc, s.guitar), ampPresetIndex("Clean"));
    EXPECT_EQ(trackAmpPreset(s.doc, s.bass), -1);
    EXPECT_EQ(trackAmpPreset(s.doc, s.soundFontGuitar), -1);
    // Stronger than the -1 above, which a bypassed amp gives too: the track must have no nodes.
    // With a null buffer patchNodes just returns the count.
    EXPECT_EQ(patchNodes(s.doc, s.soundFontGuitar, nullptr), 0u);
    // A second pass adds no second amp.
    u32 nodes = patchNodes(s.doc, s.guitar, nullptr);
    applyProgramAmps(s.doc);
    EXPECT_EQ(patchNodes(s.doc, s.guitar, nullptr), nodes);
}

TEST(DefaultMix, DefaultMixBuildsRoomSendsAndCompressor) {
    NewSong s;
    applyDefaultMix(s.doc);
    ASSERT_EQ(s.doc.buses.count, 1u);
    const Bus& room = s.doc.buses[0];
    EXPECT_STREQ(room.name, "Room");
    EXPECT_EQ(room.volume, 100);

    // The chain is filled with pointers to nodes. The assertion on the count comes first because
    // chain[0] is read right after it.
    const PatchNode* chain[4];
    ASSERT_EQ(patchChain(s.doc, room.id, chain, 4), 1u);
    const PatchNode& reverb = *chain[0];
    EXPECT_EQ(reverb.type, kProcessorReverb);
    // Exact float comparison works here because the expected values are literals of the same type
    // as the stored parameters, with no arithmetic in between.
    EXPECT_EQ(s.param(reverb, "mix"), 100.0f);
    EXPECT_EQ(s.param(reverb, "decay"), 1.2f);
    EXPECT_EQ(s.param(reverb, "damping"), 6.0f);
    EXPECT_EQ(s.param(reverb, "predelay"), 15.0f);
    EXPECT_EQ(s.param(reverb, "lowcut"), 250.0f);
    EXPECT_EQ(s.param(reverb, "dry"), 0.0f);

    static const struct {
        // A pointer to member lets the static table name a track before any song exists;
        // s.*c.track then reads that song's id.
        u32 NewSong::*track;
        const char* name;
        u8 level;  // 0: no send
    } kSends[] = {
        {&NewSong::guitar, "guitar", 32}, {&NewSong::bass, "bass", 0},  {&NewSong::soundFontGuitar, "guitar 2", 32},
        {&NewSong::drums, "drums", 42},   {&NewSong::keys, "keys", 44},
    };
    for (const auto& c : kSends) {
        const Send* send = sendOf(s.doc, s.*c.track, room.id);
        // A missing send and a send at level 0 look the same here.
        EXPECT_EQ(send ? send->level : 0, c.level) << c.name;
    }
    // Five tracks less the bass leaves four. This count rules out a bass send stored at level 0,
    // which the loop above would accept.
    EXPECT_EQ(s.doc.sends.count, 4u);

    // Id 0 addresses the master's chain, which should hold just the compressor.
    ASSERT_EQ(patchChain(s.doc, 0, chain, 4), 1u);
    PatchNode defaults;
    initNode(&defaults, kProcessorCompressor);
    EXPECT_EQ(chain[0]->type, kProcessorCompressor);
    // Compares the whole parameter array with a freshly initialised node, so the compressor must
    // be left at its defaults in every slot.
    EXPECT_EQ(std::memcmp(chain[0]->params, defaults.params, sizeof defaults.params), 0);
}

TEST(DefaultMix, DefaultMixLeavesAMixedSongAlone) {
    {
        NewSong s;
        Bus bus{};
        bus.id = s.doc.newId();
        std::strcpy(bus.name, "Mine");
        bus.volume = 90;
        s.doc.writeRow(kTableBuses, bus.id, &bus, nullptr, nullptr, 0xFFFFFFFFu);
        // Taken after the bus is written, so a difference can only come from applyDefaultMix.
        u64 before = s.doc.hash();
        applyDefaultMix(s.doc);
        EXPECT_EQ(s.doc.hash(), before) << "a song with a bus changed";
        EXPECT_EQ(s.doc.sends.count, 0u);
    }
    {
        // A fresh song without buses, so the master's node is the sole reason for the mix to be
        // withheld.
        NewSong s;
        PatchNode eq;
        initNode(&eq, kProcessorEq);
        // Without the inserted node the song would count as unmixed and the test would check the
        // wrong case, so it stops here if the insert fails.
        ASSERT_NE(appendInsert(s.doc, 0, eq), 0u);
        u64 before = s.doc.hash();
        applyDefaultMix(s.doc);
        EXPECT_EQ(s.doc.hash(), before) << "a song whose master has a graph changed";
    }
}

// The host tables, filled for one test and emptied again after it.
struct HostTables {
    HostTables() { clear(); }
    ~HostTables() { clear(); }
    static void clear() {
        gDefaultSet = 0;
        gDefaultSource = kDrumSoundFont;
        std::memset(gDefaultKey, 0, sizeof gDefaultKey);
        std::memset(gDefaultName, 0, sizeof gDefaultName);
        std::memset(gInstrumentKey, 0, sizeof gInstrumentKey);
        std::memset(gInstrumentName, 0, sizeof gInstrumentName);
        std::memset(gInstrumentAmped, 0, sizeof gInstrumentAmped);
    }
};

// The song has a drum track, guitars and a piano, so there are tracks to act on; the hash must
// stay equal because no default is chosen.
TEST(DefaultMix, EmptyHostTablesChangeNothing) {
    HostTables host;
    NewSong s;
    u64 before = s.doc.hash();
    applyDefaultDrumKit(s.doc, s.drums);
    applyDefaultInstruments(s.doc);
    EXPECT_EQ(s.doc.hash(), before);
}

TEST(DefaultMix, DefaultSampleKitAndInstruments) {
    HostTables host;
    gDefaultSet = 1;
    gDefaultSource = kDrumSampleKit;
    std::strcpy(gDefaultKey, "kits/studio");
    std::strcpy(gDefaultName, "Studio");
    std::strcpy(gInstrumentKey[kRoleGuitar], "sound:strat");
    std::strcpy(gInstrumentName[kRoleGuitar], "Strat");
    gInstrumentAmped[kRoleGuitar] = 1;
    // This key names no kit row. As the checks at the end show, it sets the track's SoundFont flag
    // and leaves its instrument at 0.
    std::strcpy(gInstrumentKey[kRolePiano], "soundfont");

    NewSong s;
    applyDefaultSound(s.doc);
    u32 kit = s.doc.kits.findKey("kits/studio");
    ASSERT_NE(kit, 0u);
    // Sample kits and instruments share the kits table; the instrument field tells them apart,
    // false here and true for the guitar sound below.
    EXPECT_FALSE(s.doc.kits.find(kit)->instrument);
    EXPECT_EQ(trackKit(s.doc, s.drums), kit);
    EXPECT_TRUE(s.doc.track(s.drums)->flags & kTrackSoundFont);

    u32 strat = s.doc.kits.findKey("sound:strat");
    ASSERT_NE(strat, 0u);
    EXPECT_TRUE(s.doc.kits.find(strat)->instrument);
    EXPECT_STREQ(s.doc.kits.find(strat)->name, "Strat");
    EXPECT_EQ(trackInstrument(s.doc, s.guitar), strat);
    // The instrument carries its own amp: the program's amp is there, bypassed.
    const PatchNode* amp = firstNode(s.doc, s.guitar, kProcessorAmp);
    ASSERT_NE(amp, nullptr);
    EXPECT_TRUE(amp->flags & kNodeBypassed);
    // A bypassed amp reports -1, the same as no amp, so the node itself has to be examined above.
    EXPECT_EQ(trackAmpPreset(s.doc, s.guitar), -1);
    // No key was stored for the bass role, so the bass keeps no instrument.
    EXPECT_EQ(trackInstrument(s.doc, s.bass), 0u);
    EXPECT_TRUE(s.doc.track(s.keys)->flags & kTrackSoundFont);
    EXPECT_EQ(trackInstrument(s.doc, s.keys), 0u);
}

// --- Edits -----------------------------------------------------------------------------------

// The track song (guitar source -> amp -> output, the amp at its defaults) with
// the keys track's amp set to "Clean" outside the history.
struct AmpSong : test::TrackSong {
    AmpSong() { applyAmpPreset(doc, keys, ampPresetIndex("Clean")); }
};

// One row of the edit table: a label for failures, the edit to run, and the expected result code
// with the expected undo label. The label is null where the edit should leave the song untouched.
struct AmpCase {
    const char* name;
    std::function<u32(AmpSong&)> op;
    test::Outcome expected;
};

TEST(DefaultMix, AmpEditsAreOneStep) {
    // Two kinds of no change: a request that is already met succeeds, while an invalid one is
    // refused with kEditBadArgument.
    const test::Outcome untouched0 = {kEditDone, nullptr};
    const test::Outcome untouched3 = {kEditBadArgument, nullptr};
    // Setting a preset labels the undo step with the preset's name, and -1 means removing the amp.
    // The refused values sit just outside what is accepted: -2 below -1, and program 128 above the
    // MIDI range of 0 to 127. "same preset again" relies on the "Clean" amp that AmpSong puts on
    // the keys track.
    const AmpCase cases[] = {
        {"preset on hand-set amp", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.guitar, 8); },
         {kEditDone, "Metal"}},
        {"preset adds an amp", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.drums, 0); },
         {kEditDone, "Clean"}},
        {"same preset again", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.keys, 0); }, untouched0},
        {"remove amp", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.guitar, -1); },
         {kEditDone, "Remove Effect"}},
        {"remove missing amp", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.drums, -1); }, untouched0},
        {"preset 22", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.guitar, 22); }, untouched3},
        {"preset -2", [](AmpSong& s) { return setTrackAmpPreset(s.editor, s.guitar, -2); }, untouched3},
        {"preset on missing track", [](AmpSong& s) { return setTrackAmpPreset(s.editor, 9999, 0); }, untouched3},
        {"program with hand-set amp", [](AmpSong& s) { return setTrackProgramAndAmp(s.editor, s.guitar, 30); },
         {kEditDone, "Change Instrument"}},
        {"program 128", [](AmpSong& s) { return setTrackProgramAndAmp(s.editor, s.guitar, 128); }, untouched3},
        {"program on missing track", [](AmpSong& s) { return setTrackProgramAndAmp(s.editor, 9999, 30); },
         untouched3},
    };
    for (const AmpCase& c : cases) test::checkEdit<AmpSong>(c.name, c.op, c.expected);
}

TEST(DefaultMix, ProgramChangeSwitchesTheProgramsAmp) {
    NewSong song;
    // Applied before the editor is attached, so the amp is part of the starting state and the undo
    // stack begins empty.
    applyProgramAmps(song.doc);
    Editor editor;
    editor.init(&song.doc);
    ASSERT_EQ(trackAmpPreset(song.doc, song.guitar), ampPresetIndex("Clean"));
    u64 before = song.doc.hash();

    EXPECT_EQ(setTrackProgramAndAmp(editor, song.guitar, 30), kEditDone);
    // The program and the amp change together in a single step, so one undo must bring back both
    // and restore the starting hash.
    EXPECT_EQ(editor.history.undoStack.count, 1u);
    EXPECT_STREQ(editor.history.undoStack[0].label, "Change Instrument");
    EXPECT_EQ(song.doc.track(song.guitar)->program, 30);
    EXPECT_EQ(trackAmpPreset(song.doc, song.guitar), ampPresetIndex("Hi-Gain Rhythm"));
    EXPECT_TRUE(editor.undo());
    EXPECT_EQ(song.doc.hash(), before);

    // Once the amp is set by hand, only the program changes.
    const PatchNode* amp = firstNode(song.doc, song.guitar, kProcessorAmp);
    ASSERT_EQ(setNodeParam(editor, amp->id, 1, 9.0f), kEditDone);
    // -2 means the track has an amp whose settings match no preset. That is how a hand-set amp is
    // recognised and kept.
    ASSERT_EQ(trackAmpPreset(song.doc, song.guitar), -2);
    // A copy, not a pointer, because the next edit works on the same document and the old contents
    // are needed for the comparison.
    PatchNode handSet = *firstNode(song.doc, song.guitar, kProcessorAmp);
    // Program 30 replaced "Clean" with "Hi-Gain Rhythm" earlier in this test; now the node must
    // stay the same byte for byte.
    EXPECT_EQ(setTrackProgramAndAmp(editor, song.guitar, 30), kEditDone);
    EXPECT_EQ(song.doc.track(song.guitar)->program, 30);
    EXPECT_EQ(std::memcmp(firstNode(song.doc, song.guitar, kProcessorAmp), &handSet, sizeof handSet), 0);
    editor.destroy();
}

TEST(DefaultMix, MutedGuitarProgramRemovesTheProgramsAmp) {
    NewSong song;
    applyProgramAmps(song.doc);
    Editor editor;
    editor.init(&song.doc);
    u64 before = song.doc.hash();
    // Program 28 has no amp in the lookup, so the "Clean" amp from program 27 is removed within
    // the same single undo step.
    EXPECT_EQ(setTrackProgramAndAmp(editor, song.guitar, 28), kEditDone);
    EXPECT_EQ(firstNode(song.doc, song.guitar, kProcessorAmp), nullptr);
    EXPECT_EQ(editor.history.undoStack.count, 1u);
    // A keys track only changes its program.
    EXPECT_EQ(setTrackProgramAndAmp(editor, song.keys, 29), kEditDone);
    EXPECT_EQ(firstNode(song.doc, song.keys, kProcessorAmp), nullptr);
    // Two edits were made, so two undos are needed to get back to the starting hash.
    EXPECT_TRUE(editor.undo());
    EXPECT_TRUE(editor.undo());
    EXPECT_EQ(song.doc.hash(), before);
    editor.destroy();
}

TEST(DefaultMix, DefaultKitEdit) {
    HostTables host;
    {
        // Not chosen: nothing.
        NewSong song;
        Editor editor;
        editor.init(&song.doc);
        // With gDefaultSet at 0 the edit still reports kEditDone but records no step.
        EXPECT_EQ(setDefaultDrumKitOn(editor, song.drums), kEditDone);
        EXPECT_EQ(editor.history.undoStack.count, 0u);
        editor.destroy();
    }
    // These globals stay set for the remaining blocks; only the source is changed further down.
    gDefaultSet = 1;
    gDefaultSource = kDrumSampleKit;
    std::strcpy(gDefaultKey, "kits/studio");
    {
        NewSong song;
        Editor editor;
        editor.init(&song.doc);
        u64 before = song.doc.hash();
        EXPECT_EQ(setDefaultDrumKitOn(editor, song.drums), kEditDone);
        ASSERT_EQ(editor.history.undoStack.count, 1u);
        EXPECT_STREQ(editor.history.undoStack[0].label, "Choose Kit");
        EXPECT_EQ(trackKit(song.doc, song.drums), song.doc.kits.findKey("kits/studio"));
        // A track that is not for drums is accepted and ignored: kEditDone, with the undo count
        // still at 1.
        EXPECT_EQ(setDefaultDrumKitOn(editor, song.guitar), kEditDone) << "not a drum track";
        EXPECT_EQ(editor.history.undoStack.count, 1u);
        EXPECT_TRUE(editor.undo());
        EXPECT_EQ(song.doc.hash(), before);
        editor.destroy();
    }
    // The sample kit's key is still filled in, so this also shows that the source decides and the
    // leftover key does not matter.
    gDefaultSource = kDrumSynth;
    {
        NewSong song;
        Editor editor;
        editor.init(&song.doc);
        EXPECT_EQ(setDefaultDrumKitOn(editor, song.drums), kEditDone);
        ASSERT_EQ(editor.history.undoStack.count, 1u);
        EXPECT_STREQ(editor.history.undoStack[0].label, "Drum Synth");
        // The drum synth choice clears the SoundFont flag, whereas the sample kit in the earlier
        // test leaves it set.
        EXPECT_FALSE(song.doc.track(song.drums)->flags & kTrackSoundFont);
        editor.destroy();
    }
}

}  // namespace
}  // namespace vx
