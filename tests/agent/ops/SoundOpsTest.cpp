// The mix and sound texts, the device ops and the automate op, on the small
// test song (t1 "Guitar", t2 "Piano", t3 "Drums").
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/agent/SmallSong.h"
#include "core/agent/proposals/AgentSong.h"
#include "core/agent/mcp/AgentTools.h"
#include "core/agent/text/AutomationText.h"
#include "core/agent/ops/DeviceOps.h"
#include "core/agent/text/Devices.h"
#include "core/agent/text/SoundTexts.h"
#include "core/base/Text.h"
#include "core/edit/AutomationOps.h"
#include "core/edit/PatchOps.h"
#include "core/edit/PatchPresets.h"
#include "core/edit/SoundOps.h"
#include "core/edit/TrackOps.h"
#include "core/model/AmpPresets.h"
#include "core/model/Automation.h"
#include "core/model/Document.h"
#include "core/model/Lanes.h"
#include "core/model/Processors.h"

namespace vx::test {
namespace {

// The Array is set up and freed by hand. The string is copied out by pointer and count before
// release, after which items can't be used.
std::string mixText(const Document& doc) {
    Array<char> out;
    out.init(nullptr);
    writeMix(doc, out);
    std::string text(out.items, out.count);
    out.release();
    return text;
}

// channel is a track's id, or 0 for the master. The Array is handled as in mixText.
std::string soundText(const Document& doc, u32 channel) {
    Array<char> out;
    out.init(nullptr);
    writeSound(doc, channel, out);
    std::string text(out.items, out.count);
    out.release();
    return text;
}

// The line of the mix text that starts with `start`.
std::string lineOf(const std::string& text, const std::string& start) {
    // The newline in front ties the match to the start of a line, so "t1" can't hit the middle of
    // one. It also means that the text's first line, the "mix" heading, can't be found this way.
    size_t at = text.find("\n" + start);
    // Without this return, npos + 1 would wrap to 0 and the first line would come back as if it
    // had matched.
    if (at == std::string::npos) return "";
    size_t end = text.find('\n', at + 1);
    // Both newlines are left out. If the last line has no newline, end is npos, the count comes
    // out huge and substr stops at the end of the text.
    return text.substr(at + 1, end - at - 1);
}

struct OpCase {
    const char* ops;
    const char* text;  // the report of the list's last op
};

// Runs each list on a fresh small song with a setup list before it, compares
// the last op's report line, then takes every applied op back: the song must
// hash as it did before.
void checkOps(const char* setup, const OpCase* cases, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        const OpCase& c = cases[i];
        SmallSong song;
        // Hashed before the setup list, so the undo loop below has to take back the setup as well
        // as the row's own ops.
        u64 before = song.doc.hash();
        if (setup) song.run(setup);
        std::string text = song.run(c.ops);
        // Searches back from just before the closing newline for the start of the last op's line.
        // "op 1 …\nop 2 …\n" leaves the op 2 line; with a single op nothing is found and the whole
        // text is the line. The rows are written without the final newline, so it is added for the
        // comparison.
        size_t last = text.rfind("\nop ", text.size() - 2);
        std::string line = last == std::string::npos ? text : text.substr(last + 1);
        EXPECT_EQ(line, std::string(c.text) + "\n") << c.ops;
        while (song.steps() > 0) ASSERT_TRUE(song.editor.undo()) << c.ops;
        // Many rows apply some ops before the one that is refused. Those steps have to be undone
        // too for the hashes to meet.
        EXPECT_EQ(song.doc.hash(), before) << c.ops;
    }
}

TEST(SoundTexts, LevelsSoloAndMute) {
    SmallSong song;
    // The levels show each wording: 127 is the top, 100 is unity, and 0 is said as silent instead
    // of in dB. The figures fit 40·log10(volume / 100): 127 gives 40 × 0.104 = 4.15, written +4.2.
    setTrackVolume(song.editor, song.guitar, 127);
    setTrackPan(song.editor, song.guitar, -20);
    setTrackVolume(song.editor, song.keys, 0);
    setTrackPan(song.editor, song.keys, 30);
    std::string mix = mixText(song.doc);
    EXPECT_EQ(lineOf(mix, "t1"), "t1 \"Guitar\" · vol 127 (+4.2 dB) · pan L20 · plays Kivo Strings · no devices");
    EXPECT_EQ(lineOf(mix, "t2"), "t2 \"Piano\" · vol 0 (silent) · pan R30 · plays GM 0 · no devices");
    EXPECT_EQ(lineOf(mix, "t3"), "t3 \"Drums\" · vol 100 (+0.0 dB) · pan C · a kit · no devices");
    // rfind from position 0 can match at the very start alone, so comparing with 0 is a
    // starts-with test.
    EXPECT_EQ(mix.rfind("mix · 3 tracks, 0 buses · ", 0), 0u);

    // Two soloed tracks: the third is silent, unless it is muted already.
    for (u32 id : {song.guitar, song.keys}) {
        // Changes a copy and hands it to writeTrack, so the flag goes in through the editor and
        // the track's other flags stay as they were.
        Track t = *song.doc.track(id);
        t.flags |= kTrackSolo;
        writeTrack(song.editor, t);
    }
    mix = mixText(song.doc);
    EXPECT_NE(lineOf(mix, "t1").find(" · solo · "), std::string::npos);
    // t3 has no flag of its own; it is silent because others are soloed, and the text gives that
    // reason beside the level.
    EXPECT_NE(lineOf(mix, "t3").find(" · pan C · silent (another track is soloed) · a kit"), std::string::npos);
    Track drums = *song.doc.track(song.drums);
    // A mute is the track's own reason for silence and takes the place of the solo remark. The
    // whole line is compared below, to show that the remark is gone.
    drums.flags |= kTrackMuted;
    writeTrack(song.editor, drums);
    EXPECT_EQ(lineOf(mixText(song.doc), "t3"), "t3 \"Drums\" · vol 100 (+0.0 dB) · pan C · muted · a kit · no devices");
}

TEST(SoundTexts, BusesSendsAndFeel) {
    SmallSong song;
    u32 bus = 0;
    // addBus also puts the given processor on the new bus, which is why the bus line below lists
    // #1 reverb with no device added by hand.
    ASSERT_EQ(addBus(song.editor, "Verb", kProcessorReverb, &bus), kEditDone);
    ASSERT_EQ(setSend(song.editor, song.guitar, bus, 40), kEditDone);
    // Returns the id of the track's source node, which holds settings such as swing. Zero would
    // leave no node to set.
    u32 source = makeTrackPatch(song.editor, song.guitar);
    ASSERT_NE(source, 0u);
    ASSERT_EQ(setNodeParam(song.editor, source, 66, 62), kEditDone);  // swing
    std::string mix = mixText(song.doc);
    // One send is told from both ends: as "sends" on the track here, and as "from" on the bus
    // below. swing is named because it was set; the mix lines of tracks left alone don't mention
    // it.
    EXPECT_EQ(lineOf(mix, "t1"),
              "t1 \"Guitar\" · vol 100 (+0.0 dB) · pan C · plays Kivo Strings · swing 62 · sends \"Verb\" 40 · no devices");
    EXPECT_EQ(lineOf(mix, "bus").rfind("bus \"Verb\" · vol ", 0), 0u);
    EXPECT_NE(lineOf(mix, "bus").find(" · from \"Guitar\" 40 · devices #1 reverb"), std::string::npos);
    EXPECT_NE(mix.find("\nmaster · no devices\n"), std::string::npos);
}

TEST(SoundTexts, SourceSettingsByKindOfTrack) {
    SmallSong song;
    // Pulls the setting names out of a sound text, in order and joined by single spaces, so a
    // whole list can be compared at once. It relies on the source's settings standing on lines
    // indented by two spaces, with the key as the first word.
    auto keysOf = [](const std::string& sound) {
        std::string keys;
        size_t at = sound.find("\n  ");
        while (at != std::string::npos) {
            // at + 3 skips the newline and the two spaces. In "\n  takes One Take" that is the t
            // of takes, and end is the space after the word, so "takes" is cut out. A line opening
            // with a bracket is a remark and gives no key.
            size_t end = sound.find(' ', at + 3);
            if (sound[at + 3] != '(') keys += (keys.empty() ? "" : " ") + sound.substr(at + 3, end - at - 3);
            at = sound.find("\n  ", at + 1);
            // A match can land on a line indented deeper, as a device's settings are. That is no
            // source setting, so the search goes on to the next match.
            if (at != std::string::npos && sound[at + 3] == ' ') at = sound.find("\n  ", at + 1);
        }
        return keys;
    };
    // No patch yet: the settings at their defaults.
    std::string guitar = soundText(song.doc, song.guitar);
    // Pins the full list in its order, so a setting added to what the guitar's source shows has to
    // be added here as well.
    EXPECT_EQ(keysOf(guitar),
              "takes width attack fretmute taketiming takedetune fretnoise humanize swing swinggrid courses");
    EXPECT_NE(guitar.find("  takes One Take (1 One Take, 2 Double-Tracked, 3 Quad-Tracked) · 1 one take; 2 "
                          "double-tracked (the part played again on the other side); 3 quad\n"),
              std::string::npos);
    EXPECT_NE(guitar.find("\n  (the Synth's settings are there once it plays the Synth"), std::string::npos);
    EXPECT_NE(guitar.find("\ndevices: none (add_device in an edit adds one)\n"), std::string::npos);
    EXPECT_NE(guitar.find("\namps (set_sound {\"amp\": …}): Clean; "), std::string::npos);
    // Preset names hold commas ("Metal, Doubled"): each list parts them with a
    // separator none holds, so every name reads back whole.
    for (const char* head : {"\nguitar presets (set_sound {\"preset\": …}): ", "\namps (set_sound {\"amp\": …}): "}) {
        // The newline at the start of each head makes it match a heading and not the same words
        // inside a remark. The list then runs from the end of the head to the next line break.
        size_t at = guitar.find(head);
        ASSERT_NE(at, std::string::npos) << head;
        at += std::strlen(head);
        std::string list = guitar.substr(at, guitar.find('\n', at) - at);
        std::vector<std::string> names;
        // Splits at "; ", and from steps over those two characters each time. The last name has no
        // separator after it: end is npos, so the rest of the list is taken and the loop breaks.
        for (size_t from = 0;;) {
            size_t end = list.find("; ", from);
            names.push_back(list.substr(from, end == std::string::npos ? std::string::npos : end - from));
            if (end == std::string::npos) break;
            from = end + 2;
        }
        std::vector<std::string> expected;
        // head[0] is the newline, so head[1] is the first letter of the heading: g for the guitar
        // presets, a for the amps. The expected names come from the preset tables themselves, so a
        // new preset needs no change here.
        if (head[1] == 'g') {
            // The built-in table isn't the guitar's alone: the presets of family 0 are picked out,
            // in table order.
            for (u32 i = 0; i < builtinPatchPresetCount(); ++i)
                if (patchPresetFamily(i) == 0) expected.push_back(patchPresetName(i));
        } else {
            for (u32 i = 0; i < ampPresetCount(); ++i) expected.push_back(ampPreset(i).name);
        }
        EXPECT_EQ(names, expected) << head;
    }
    // Without the Synth or a sample, a keys track has just these three settings; the kit below
    // adds stems in front and groove behind.
    EXPECT_EQ(keysOf(soundText(song.doc, song.keys)), "humanize swing swinggrid");
    std::string drums = soundText(song.doc, song.drums);
    EXPECT_EQ(keysOf(drums), "stems humanize swing swinggrid groove");
    EXPECT_NE(drums.find("\nkits (set_sound {\"kit\": …}): "), std::string::npos);
    EXPECT_EQ(drums.find("the Synth's settings are there"), std::string::npos);

    ASSERT_EQ(setTrackSynth(song.editor, song.keys, true), kEditDone);
    std::string synth = soundText(song.doc, song.keys);
    EXPECT_NE(synth.find("plays the Synth (its voice: the Source's settings below)\nsource (set_sound's params, by "
                         "these keys); the Synth's voice:\n  takes "),
              std::string::npos);
    EXPECT_NE(synth.find("\n  cutoff 3500 Hz (30–18000) · the filter's cutoff"), std::string::npos);

    // A keys track playing a sampled instrument: the four sample settings too.
    ASSERT_EQ(setTrackSynth(song.editor, song.keys, false), kEditDone);
    // Adds an instrument to the document's list and then points the keys source at it. Node
    // settings are floats, hence the cast. The Synth has been turned off again just above, so the
    // sample is what the text says the track plays.
    u32 kit = song.doc.kits.add("sound:upright", "Upright", song.doc.newId(), true);
    u32 keysSource = makeTrackPatch(song.editor, song.keys);
    ASSERT_EQ(setNodeParam(song.editor, keysSource, kSourceKit, f32(kit)), kEditDone);
    std::string sampled = soundText(song.doc, song.keys);
    EXPECT_EQ(keysOf(sampled), "humanize swing swinggrid sampleattack samplerelease samplevelocity sampletone");
    EXPECT_NE(sampled.find("plays the sampled instrument \"Upright\" (its round robins"), std::string::npos);
    EXPECT_NE(lineOf(mixText(song.doc), "t2").find(" · plays \"Upright\" · "), std::string::npos);

    // Channel 0, the master, has a chain of devices but plays nothing itself, so its text offers
    // no presets.
    std::string master = soundText(song.doc, 0);
    EXPECT_EQ(master.rfind("master: the whole mix goes through its devices (track 0's patch)\ndevices: none", 0), 0u);
    EXPECT_EQ(master.find("presets"), std::string::npos);
}

TEST(SoundTexts, DevicesLineAndSound) {
    SmallSong song;
    // "sidechain" is taken as another word for duck, and the last op finds the compressor by its
    // type, whatever its place in the chain.
    song.run(R"([{"op":"add_device","track":"Guitar","device":"sidechain","params":{"key":"t3","depth":80}},
                 {"op":"add_device","track":"Guitar","device":"delay"},
                 {"op":"add_device","track":"Guitar","device":"compressor","params":{"ratio":4}},
                 {"op":"set_device","track":"Guitar","device":"compressor","bypass":true}])");
    // Devices are numbered in chain order. Changed settings are spelled out, while an untouched
    // device is summed up as defaults. The duck shows notes Kicks Only although the op didn't give
    // that setting.
    EXPECT_EQ(lineOf(mixText(song.doc), "t1"),
              "t1 \"Guitar\" · vol 100 (+0.0 dB) · pan C · plays Kivo Strings · devices #1 duck (key Drums, notes "
              "Kicks Only, depth 80%) #2 delay (defaults) #3 compressor (bypassed) (ratio 4:1)");
    std::string sound = soundText(song.doc, song.guitar);
    EXPECT_NE(sound.find("\n#1 duck (Duck) · a sidechain: ducked by another track's notes"), std::string::npos);
    // Here a setting has a line of its own, indented by four spaces, with its range or its
    // numbered choices. The key is given as t3 with the name, where the mix line has the name
    // alone.
    EXPECT_NE(sound.find("\n    key t3 \"Drums\" (the track whose notes key it)\n    notes Kicks Only (0 Every "
                         "Note, 1 Kicks Only)\n    depth 80 % (0–100)\n"),
              std::string::npos);
    EXPECT_NE(sound.find("\n#3 compressor (Bus Compressor) · bypassed · a bus compressor"), std::string::npos);
}

TEST(SoundTexts, Numbers) {
    // Float noise must not show: 0.6f is stored as about 0.60000002 but reads 0.6. 11025 keeps all
    // its digits, while very small and very large values turn to exponent form, 1e-07 and 2e+07.
    const struct {
        f32 x;
        const char* text;
    } kCases[] = {{0.6f, "0.6"}, {375, "375"}, {11025, "11025"}, {0.05f, "0.05"}, {1e-7f, "1e-07"}, {-60, "-60"},
                  {2e7f, "2e+07"}};
    for (const auto& c : kCases) {
        Array<char> out;
        out.init(nullptr);
        numberText(out, c.x);
        EXPECT_EQ(std::string(out.items, out.count), c.text);
        out.release();
    }
}

// A device is named by a type word, with synonyms (overdrive is drive, echo is delay), by its
// place (#1, or the number 1), or by type and count: in drive, delay, drive the last is drive#2. A
// new device goes to the end unless "after" says otherwise, so after #1 it becomes #2. The chain
// holds 8, and a ninth is refused even with a place given. A duck's key is a track's name or
// t-number, or 0 for none; a bare 3 is refused.
TEST(DeviceOps, AddSetRemoveMove) {
    // What mix does depends on the device. The delay has its own, so it reports mix 30%. The drive
    // has none and goes into a parallel lane, where a Mix blends it with the dry sound at 20·log10
    // of each share: 30% wet is 20·log10(0.3) = -10.5 dB, and the dry 0.7 is -3.1 dB; 50% gives
    // -6.0 for both. A share of 0 is written as -60.0. The Mix belongs to the split, so it can't
    // be removed or moved by itself.
    static const OpCase kCases[] = {
        {R"([{"op":"add_device","track":"Guitar","device":"overdrive","params":{"gain":18}}])",
         "op 1 (add_device): ok · #1 drive · gain 18"},
        {R"([{"op":"add_device","track":"master","device":"Bus Compressor","params":{"threshold":-20}}])",
         "op 1 (add_device): ok · #1 compressor · threshold -20 dB"},
        {R"([{"op":"add_device","track":"t1","device":"source"}])",
         "op 1 (add_device): refused · \"source\" isn't a device add_device makes (drive, amp, reverb, compressor, "
         "delay, chorus, wah, eq, phaser, flanger, crusher, tremolo, autofilter, widener, hall, duck, dyneq, tape, "
         "vinyl, clipper)"},
        {R"([{"op":"add_device","track":"t1","device":"mix"}])",
         "op 1 (add_device): refused · \"mix\" isn't a device add_device makes (drive, amp, reverb, compressor, "
         "delay, chorus, wah, eq, phaser, flanger, crusher, tremolo, autofilter, widener, hall, duck, dyneq, tape, "
         "vinyl, clipper)"},
        {R"([{"op":"add_device","track":"Bass","device":"drive"}])",
         "op 1 (add_device): refused · no track \"Bass\" (the song has master, t1 \"Guitar\", t2 \"Piano\", t3 "
         "\"Drums\")"},
        {R"([{"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"drive"}])",
         "op 9 (add_device): refused · the chain is full (8 devices at most): remove one first"},
        {R"([{"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"eq"},{"op":"add_device","track":"t1","device":"eq"},
             {"op":"add_device","track":"t1","device":"drive","after":"source"}])",
         "op 9 (add_device): refused · the chain is full (8 devices at most): remove one first"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
             {"op":"add_device","track":"t1","device":"drive","after":"#1","params":{"gain":3}}])",
         "op 3 (add_device): ok · #2 drive · gain 3"},
        {R"([{"op":"add_device","track":"t1","device":"drive","params":{"gain":41}}])",
         "op 1 (add_device): refused · drive.gain: out of its range or not one of its values; it takes gain 14 "
         "(0–40)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","params":{"colour":1}}])",
         "op 1 (add_device): refused · drive has no setting \"colour\" (it has gain, highpass, lowpass)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","params":[1]}])",
         "op 1 (add_device): refused · params: {\"setting\": value} (read_sound lists them)"},
        {R"([{"op":"add_device","track":"t1","device":"amp","params":{"voicing":"crunch","boost":true,"Low Cut":80}}])",
         "op 1 (add_device): ok · #1 amp · voicing Crunch · boost On · lowcut 80 Hz"},
        {R"([{"op":"add_device","track":"t1","device":"amp","params":{"gain":12}}])",
         "op 1 (add_device): refused · amp.gain: out of its range or not one of its values; it takes gain 5 (0–10)"},
        {R"([{"op":"add_device","track":"t1","device":"amp","params":{"voicing":"jazz"}}])",
         "op 1 (add_device): refused · amp.voicing: out of its range or not one of its values; it takes voicing "
         "Crunch (0 Clean, 1 Crunch, 2 Chime, 3 High Gain)"},
        {R"([{"op":"add_device","track":"t1","device":"ducking","params":{"key":"Drums"}}])",
         "op 1 (add_device): ok · #1 duck · key t3 \"Drums\""},
        {R"([{"op":"add_device","track":"t1","device":"duck","params":{"key":"Drums","notes":"every note"}}])",
         "op 1 (add_device): ok · #1 duck · key t3 \"Drums\" · notes Every Note"},
        {R"([{"op":"add_device","track":"t1","device":"duck","params":{"key":0}}])",
         "op 1 (add_device): ok · #1 duck · key none"},
        {R"([{"op":"add_device","track":"t1","device":"duck","params":{"key":3}}])",
         "op 1 (add_device): refused · key: the track whose notes key it (\"t1\", \"Drums\"; read_song names them)"},
        {R"([{"op":"add_device","track":"t1","device":"duck","params":{"key":"t1"}}])",
         "op 1 (add_device): refused · key: a track can't key its own duck"},
        {R"([{"op":"add_device","track":"t1","device":"echo","mix":30}])", "op 1 (add_device): ok · #1 delay · mix 30%"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":30}])",
         "op 1 (add_device): ok · #1 drive · 30% wet in a parallel lane (a Mix: the device -10.5 dB, dry -3.1 dB)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":100}])",
         "op 1 (add_device): ok · #1 drive · 100% wet in a parallel lane (a Mix: the device 0.0 dB, dry -60.0 dB)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":0}])",
         "op 1 (add_device): ok · #1 drive · 0% wet in a parallel lane (a Mix: the device -60.0 dB, dry 0.0 dB)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":30},{"op":"set_device","track":"t1","device":"drive","mix":50}])",
         "op 2 (set_device): ok · 50% wet in a parallel lane (a Mix: the device -6.0 dB, dry -6.0 dB)"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":101}])",
         "op 1 (add_device): refused · mix: 0–100, the percent of the device heard against the dry sound"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"set_device","track":"t1","device":"drive"}])",
         "op 2 (set_device): refused · set_device: params, mix or bypass"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"set_device","track":"t1","device":"drive","bypass":1}])",
         "op 2 (set_device): refused · bypass: true or false"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"set_device","track":"t1","device":1,"bypass":true,"params":{"gain":2}}])",
         "op 2 (set_device): ok · bypassed · gain 2"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
             {"op":"add_device","track":"t1","device":"drive"},{"op":"set_device","track":"t1","device":"drive#2","params":{"gain":1}}])",
         "op 4 (set_device): ok · gain 1"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
             {"op":"add_device","track":"t1","device":"drive"},{"op":"set_device","track":"t1","device":"#0","bypass":true}])",
         "op 4 (set_device): refused · no device #0: the channel has 3 (read_sound lists them)"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
             {"op":"add_device","track":"t1","device":"drive"},{"op":"remove_device","track":"t1","device":"#9"}])",
         "op 4 (remove_device): refused · no device #9: the channel has 3 (read_sound lists them)"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"remove_device","track":"t1","device":"reverb"}])",
         "op 2 (remove_device): refused · no device \"reverb\" on this channel (it has #1 drive)"},
        {R"([{"op":"remove_device","track":"t2","device":"reverb"}])",
         "op 1 (remove_device): refused · no device \"reverb\" on this channel (it has none yet: add_device adds one)"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"remove_device","track":"t1","device":"drive"}])",
         "op 2 (remove_device): ok"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":20},{"op":"remove_device","track":"t1","device":"mix"}])",
         "op 2 (remove_device): refused · a split's Mix goes with its lanes: remove the device in the lane"},
        {R"([{"op":"add_device","track":"t1","device":"drive","mix":20},{"op":"move_device","track":"t1","device":"#2","after":"source"}])",
         "op 2 (move_device): refused · a split's Mix goes with its lanes: remove the device in the lane"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"move_device","track":"t1","device":"drive","after":"drive"}])",
         "op 2 (move_device): refused · after: another device, or \"source\" (first in the chain)"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
             {"op":"move_device","track":"t1","device":"delay","after":"start"}])",
         "op 3 (move_device): ok"},
    };
    // There is no shared setup, because the rows need chains of different lengths: each brings its
    // own add_device ops, and just the last op's line is compared.
    checkOps(nullptr, kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(DeviceOps, MovedAndReadBack) {
    SmallSong song;
    EXPECT_EQ(song.run(R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"add_device","track":"t1","device":"delay"},
                           {"op":"move_device","track":"t1","device":"delay","after":"source"}])"),
              "op 1 (add_device): ok · #1 drive\nop 2 (add_device): ok · #2 delay\nop 3 (move_device): ok\n");
    EXPECT_EQ(song.report.structural, 3u);
    // Numbers go with places and not with devices: the delay was #2 when it was added, and
    // following "source" makes it #1 now.
    EXPECT_NE(lineOf(mixText(song.doc), "t1").find("devices #1 delay (defaults) #2 drive (defaults)"),
              std::string::npos);
    // read_sound after add_device: the device with every setting.
    song.run(R"([{"op":"set_device","track":"t1","device":"drive","params":{"gain":18}}])");
    // The set_device above named the drive by type, which still holds after the move; #1 would by
    // now mean the delay.
    EXPECT_NE(soundText(song.doc, song.guitar).find("\n#2 drive (Drive) · distortion and a cabinet"), std::string::npos);
    EXPECT_NE(soundText(song.doc, song.guitar).find("\n    gain 18 (0–40)\n    highpass 100 Hz (20–1000)\n"),
              std::string::npos);
}

TEST(DeviceWords, SettingsByWord) {
    SmallSong song;
    // The Synth is turned on for the keys track but not for the guitar, so one word can be tried
    // on both kinds of source.
    ASSERT_EQ(setTrackSynth(song.editor, song.keys, true), kEditDone);
    u32 keysSource = makeTrackPatch(song.editor, song.keys);
    u32 guitarSource = makeTrackPatch(song.editor, song.guitar);
    u32 drive = 0;
    ASSERT_EQ(addInsert(song.editor, song.guitar, kProcessorDrive, &drive), kEditDone);
    // A bare word is looked up in the track's source, a dotted one in the part named before the
    // dot. What a word means depends on what the track plays: release is parameter 37 on the Synth
    // track and 70 on the guitar, and cutoff, 25 on the Synth, isn't found on the guitar. An empty
    // error marks a row that must succeed. The node ids are known at run time and differ by song,
    // so this table isn't static like the op tables.
    const struct {
        u32 channel;
        const char* text;
        u32 node;
        u32 param;
        const char* error;
    } kCases[] = {
        {song.keys, "cutoff", keysSource, 25, ""},
        {song.keys, "release", keysSource, 37, ""},
        {song.keys, "source.Amp Attack", keysSource, 34, ""},
        {song.guitar, "release", guitarSource, 70, ""},
        {song.guitar, "drive.gain", drive, 0, ""},
        {song.guitar, "#1.Low Cut", drive, 1, ""},
        {song.guitar, "drive.colour", 0, 0, "drive has no setting \"colour\" (it has gain, highpass, lowpass)"},
        {song.guitar, "cutoff", 0, 0,
         "\"cutoff\": a device's setting as #2.cutoff or drive.gain, or the Source's as source.cutoff (read_sound "
         "lists them)"},
        {0, "source.cutoff", 0, 0, "the Source has no setting \"cutoff\" here (it has none)"},
        {song.drums, "synth.cutoff", 0, 0,
         "the Source has no setting \"cutoff\" here (it has stems (Grouped|Detailed), humanize (0–100 %), swing "
         "(50–75 %), swinggrid (Eighths|Sixteenths), groove (None|Laid Back|Pushed|Loose))"},
    };
    for (const auto& c : kCases) {
        u32 node = 0, param = 0;
        // Emptied for each row, so that a success, which writes no error, compares equal to the
        // row's "". The buffer has to hold the longest expected text whole.
        char error[600] = "";
        bool ok = agentNodeParamOf(song.doc, c.channel, c.text, &node, &param, error, sizeof error);
        EXPECT_EQ(ok, *c.error == 0) << c.text;
        EXPECT_EQ(std::string(error), c.error) << c.text;
        if (ok) {
            EXPECT_EQ(node, c.node) << c.text;
            EXPECT_EQ(param, c.param) << c.text;
        }
    }
    // Synonyms, capitals and underscores are accepted. An unknown word gives 0, so 0 can't stand
    // for a device.
    EXPECT_EQ(deviceTypeByWord("wow and flutter"), kProcessorTape);
    EXPECT_EQ(deviceTypeByWord("Stereo_Widener"), kProcessorWidener);
    EXPECT_EQ(deviceTypeByWord("kazoo"), 0);
}

// A range ends where the next bar starts, so a ramp over bars 33-36 has its points at 33 and 37.
// arch peaks halfway: over bars 1-2 that is bar 2. lfo sets a point at each half cycle: one cycle
// a bar over 2 bars makes 4 halves and 5 points. The limit of 128 cycles is for the whole range,
// so 65 a bar over 2 bars, 130, is refused. In the text read back, → is a straight line, ~ a
// smooth curve and a plain space a step.
TEST(AutomateOp, ShapesTargetsAndErrors) {
    // The last rows settle overlaps with an older clip. One that reaches past the new bars on both
    // sides (1-12 against 5-8) is refused; one that sticks out at one end, or lies inside the new
    // bars, is replaced there. Values are read back from the lane and not echoed: the autofilter
    // cutoff was given 200 and 8000 and reads 192 and 8.01e+03.
    static const OpCase kCases[] = {
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"33-36","shape":"ramp","from":100,"to":0}])",
         "op 1 (automate): ok · volume on \"Guitar\", bars 33-36: 2 points · | 33:100 → 37:0 |"},
        {R"([{"op":"automate","track":"t1","target":"pan","bars":"2","value":-20}])",
         "op 1 (automate): ok · pan on \"Guitar\", bars 2-2: 1 point · | 2:-20 |"},
        {R"([{"op":"automate","track":"t1","target":"expression","bars":"1-2","shape":"arch","from":0,"to":100}])",
         "op 1 (automate): ok · cc11 (Expression) on \"Guitar\", bars 1-2: 3 points · | 1:0 ~ 2:100 ~ 3:0 |"},
        {R"([{"op":"automate","track":"t1","target":"CC 11","bars":"1-2","shape":"lfo","from":0,"to":127}])",
         "op 1 (automate): ok · cc11 (Expression) on \"Guitar\", bars 1-2: 5 points · | 1:0 ~ 1.3:127 ~ 2:0 ~ "
         "2.3:127 ~ 3:0 |"},
        {R"([{"op":"automate","track":"t1","target":"cc1","bars":"1","shape":"lfo","from":0,"to":127,"cycles":0}])",
         "op 1 (automate): refused · cycles: a bar's (1, 2, 0.5), at most 128 cycles in all"},
        {R"([{"op":"automate","track":"t1","target":"cc1","bars":"1-2","shape":"lfo","from":0,"to":127,"cycles":65}])",
         "op 1 (automate): refused · cycles: a bar's (1, 2, 0.5), at most 128 cycles in all"},
        {R"([{"op":"automate","track":"t1","target":"cc128","bars":"1","value":3}])",
         "op 1 (automate): refused · cc128: a controller 0-127 (cc11 expression, cc1 modulation)"},
        {R"([{"op":"automate","track":"t1","target":"cc64","bars":"1","value":3}])",
         "op 1 (automate): refused · the sustain pedal is the pedal op's (down@1 up@4.5)"},
        {R"([{"op":"automate","track":"t1","target":"Sustain","bars":"1","value":3}])",
         "op 1 (automate): refused · the sustain pedal is the pedal op's (down@1 up@4.5)"},
        {R"([{"op":"automate","track":"t1","target":"","bars":"1","value":3}])",
         "op 1 (automate): refused · target: volume, pan, cc11 (expression), cc1 (modulation), pitchbend, a "
         "device's setting (#2.cutoff, drive.gain), source.cutoff (a Synth's), a drum piece's snare.volume"},
        {R"([{"op":"automate","track":"t1","target":"sends","bars":"1","value":3}])",
         "op 1 (automate): refused · a send's level can't move over time yet: automate the track's volume, or the "
         "bus's device (its mix) on that bus"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":"13.5:20"}])",
         "op 1 (automate): refused · points: \"13.5:20\" isn't a bar.beat in the song (13, 15.3)"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":"13:20 13.1:30"}])",
         "op 1 (automate): refused · points: in time order, one a moment"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":"13"}])",
         "op 1 (automate): refused · points: bar.beat:value a point (\"13:20 15.3:100 17:40\"), \"13\" has no value"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":"13:loud"}])",
         "op 1 (automate): refused · points: \"13:loud\" isn't a value"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":" , "}])",
         "op 1 (automate): refused · points: bar.beat:value a point (\"13:20 15.3:100 17:40\")"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"13","points":"14:20"}])",
         "op 1 (automate): refused · points: every point inside the bars (13-13)"},
        {R"([{"op":"automate","track":"t1","target":"volume","points":"13:20 → 15.3.5:100 ~ 17:40","curve":"smooth"}])",
         "op 1 (automate): ok · volume on \"Guitar\", bars 13-17: 3 points · | 13:20 ~ 15.3.5:100 ~ 17:40 |"},
        {R"([{"op":"automate","track":"t1","target":"volume","to":3}])",
         "op 1 (automate): refused · bars: where (\"13-20\"), or points"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"x"}])",
         "op 1 (automate): refused · bars: \"x\" isn't a bar range (for example 13-20, or one bar: 13)"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1","to":3}])",
         "op 1 (automate): refused · from and to (or value) in the lane's units, or points"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1","value":3,"shape":"zigzag"}])",
         "op 1 (automate): refused · shape: ramp (from → to), arch (from → to → from), lfo (from ↔ to, cycles a "
         "bar), set (value), or points"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1","value":3,"curve":"wiggly"}])",
         "op 1 (automate): refused · curve: linear, smooth or step"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1","value":128}])",
         "op 1 (automate): refused · 128: this lane takes 0 to 127"},
        {R"([{"op":"automate","track":"t1","target":"pitchbend","bars":"1-2","from":-8192,"to":8191,"curve":"step"}])",
         "op 1 (automate): ok · pitchbend on \"Guitar\", bars 1-2: 2 points · | 1:-8192 3:8191 |"},
        {R"([{"op":"automate","track":"t3","target":"kick.volume","bars":"1-2","from":100,"to":50}])",
         "op 1 (automate): ok · kick.volume on \"Drums\", bars 1-2: 2 points · | 1:100 → 3:50 |"},
        {R"([{"op":"automate","track":"t3","target":"cowbell.pan","bars":"1","value":3}])",
         "op 1 (automate): refused · no lane cowbell on this kit: its lanes are crash ride hihat snare tom-high tom-mid floor-tom kick hihat-foot"},
        {R"([{"op":"automate","track":"t3","target":"kazoo.pan","bars":"1","value":3}])",
         "op 1 (automate): refused · \"kazoo\" isn't a drum piece: this kit's lanes are crash ride hihat snare tom-high tom-mid floor-tom kick hihat-foot (shorthands: hh, "
         "hh.open, pedal, sn, bd, tom1, tom2, ft, cr, rd, ride.bell)"},
        {R"([{"op":"automate","track":"t1","target":"drive.gain","bars":"1","value":3}])",
         "op 1 (automate): refused · no device \"drive\" on this channel (it has none yet: add_device adds one)"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"automate","track":"t1","target":"drive.gain","bars":"3","points":"3:5 3.3:20"}])",
         "op 2 (automate): ok · #1 drive.gain on \"Guitar\", bars 3-3: 2 points · | 3:5 → 3.3:20 |"},
        {R"([{"op":"add_device","track":"t1","device":"drive"},{"op":"automate","track":"t1","target":"drive.gain","bars":"3","value":41}])",
         "op 2 (automate): refused · 41: gain takes 0-40"},
        {R"([{"op":"add_device","track":"master","device":"autofilter"},{"op":"automate","track":"master","target":"autofilter.cutoff","bars":"1-4","from":200,"to":8000}])",
         "op 2 (automate): refused · that lane can't be added here"},
        {R"([{"op":"add_device","track":"t2","device":"autofilter"},{"op":"automate","track":"t2","target":"autofilter.cutoff","bars":"1-4","from":200,"to":8000}])",
         "op 2 (automate): ok · #1 autofilter.cutoff (Hz) on \"Piano\", bars 1-4: 2 points · | 1:192 → 5:8.01e+03 |"},
        {R"([{"op":"automate","track":"master","target":"gain","bars":"1","value":3}])",
         "op 1 (automate): refused · the master's fader has no lane to move over time: fade the song with each "
         "track's volume, an automate op per track over the same bars "
         "({\"op\":\"automate\",\"track\":\"t1\",\"target\":\"volume\",\"bars\":\"33-36\",\"shape\":\"ramp\","
         "\"from\":100,\"to\":0}), or a master device's setting (read_sound master lists them)"},
        {R"([{"op":"automate","track":"master","target":"volume","bars":"33-36","shape":"ramp","from":100,"to":0}])",
         "op 1 (automate): ok · the master's fader has no lane: every track's volume moves instead (3 tracks, each "
         "from its own fader by as much)"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1-12","from":100,"to":0},{"op":"automate","track":"t1","target":"volume","bars":"5-8","value":20}])",
         "op 2 (automate): refused · the lane's clip at bars 1-12 covers these bars and more: automate its bars whole"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"1-6","from":100,"to":0},{"op":"automate","track":"t1","target":"volume","bars":"5-8","from":20,"to":30}])",
         "op 2 (automate): ok · volume on \"Guitar\", bars 5-8: 2 points (replacing 1 clip there) · | 5:20 → 9:30 |"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"5-12","from":100,"to":0},{"op":"automate","track":"t1","target":"volume","bars":"1-6","from":20,"to":30}])",
         "op 2 (automate): ok · volume on \"Guitar\", bars 1-6: 2 points (replacing 1 clip there) · | 1:20 → 7:30 |"},
        {R"([{"op":"automate","track":"t1","target":"volume","bars":"5-6","from":100,"to":0},{"op":"automate","track":"t1","target":"volume","bars":"1-8","from":20,"to":30}])",
         "op 2 (automate): ok · volume on \"Guitar\", bars 1-8: 2 points (replacing 1 clip there) · | 1:20 → 9:30 |"},
    };
    checkOps(nullptr, kCases, sizeof kCases / sizeof kCases[0]);
}

TEST(AutomateOp, MasterFadeAndCutClips) {
    SmallSong song;
    setTrackVolume(song.editor, song.guitar, 80);
    // Drops the volume change from the history, and the hash is taken after it. Otherwise the undo
    // loop would go on to the fader's first level and the hashes wouldn't meet.
    song.editor.history.clear();
    u64 before = song.doc.hash();
    // The master has no volume lane, so the fade is written on the volume of the tracks, scaled by
    // each fader: with the guitar at 80, 100 to 0 becomes 80 to 0 there. It still counts as one
    // applied op.
    song.run(R"([{"op":"automate","track":"master","target":"fade","bars":"33-36","from":100,"to":0}])");
    ASSERT_EQ(song.report.applied, 1u);
    Array<char> out;
    out.init(nullptr);
    writeMix(song.doc, out);
    out.release();
    SmallSong check;  // the same fade written on t1 by hand reads the same
    setTrackVolume(check.editor, check.guitar, 80);
    // On a track the values are taken as written and not scaled, so the fade has to be given as 80
    // to 0 here.
    std::string byHand =
        check.run(R"([{"op":"automate","track":"t1","target":"volume","bars":"33-36","from":80,"to":0}])");
    EXPECT_EQ(byHand, "op 1 (automate): ok · volume on \"Guitar\", bars 33-36: 2 points · | 33:80 → 37:0 |\n");
    // Writing over the same bars makes the report tell what was there: the one clip replaced is
    // the one the master op put on t1. Beat 4.999 of bar 36 is less than one tick before bar 37
    // (0.001 × 960 = 0.96), and reads back as 37.
    std::string again =
        song.run(R"([{"op":"automate","track":"t1","target":"volume","points":"33:80 36.4.999:0"}])");
    EXPECT_NE(again.find("(replacing 1 clip there) · | 33:80 → 37:0 |"), std::string::npos) << again;
    while (song.steps() > 0) ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);

    // Points as a fade copies them, each scaled by the track's fader.
    SmallSong points;
    // At fader 50 the points are halved: 100 becomes 50 and 40 becomes 20, at their own bars.
    // "mix" is taken as the master.
    setTrackVolume(points.editor, points.keys, 50);
    points.run(R"([{"op":"automate","track":"mix","target":"volume","points":"2:100 3:40"}])");
    const std::string mix = mixText(points.doc);
    EXPECT_NE(mix.find("t2 \"Piano\" · vol 50 (-12.0 dB) · pan C · plays GM 0 · no devices\n  automation volume | "
                       "2:50 → 3:20 |\n"),
              std::string::npos)
        << mix;
}

TEST(AutomateOp, ClipPlayingLessThanItsContentIsCutWhole) {
    SmallSong song;
    u64 before = song.doc.hash();
    song.run(R"([{"op":"automate","track":"t1","target":"volume","points":"1:100 6.4:10"}])");
    ASSERT_EQ(song.report.applied, 1u);
    ASSERT_EQ(song.doc.autoInstances.count, 1u);
    // Keeps the id and not the index, because the next op adds a clip of its own to the same
    // array.
    u32 clip = song.doc.autoInstances[0].id;
    // From here the clip holds more than it plays: its point at 6.4 lies past the span.
    ASSERT_EQ(setAutoClipSpan(song.editor, clip, 5 * kBarTicks), kEditDone);  // plays bars 1-5 of its 6
    // The old clip and the new range meet in bar 5. Nothing of the old clip plays after bar 8, so
    // it is cut back to end where bar 5 starts instead of the op being refused.
    EXPECT_EQ(song.run(R"([{"op":"automate","track":"t1","target":"volume","bars":"5-8","value":20}])"),
              "op 1 (automate): ok · volume on \"Guitar\", bars 5-8: 1 point (replacing 1 clip there) · | 5:20 |\n");
    const AutoInstance* cut = song.doc.autoInstance(clip);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(song.doc.autoSpanOf(*cut), 4 * kBarTicks);
    Array<char> lines;
    lines.init(nullptr);
    writeAutomationLines(song.doc, song.guitar, 0, 20 * kBarTicks, "", 8, lines);
    // The old point at 6.4 must not come up again: after 1:100 the next point is the new clip's
    // 5:20.
    EXPECT_EQ(std::string(lines.items, lines.count), "automation volume | 1:100 → 5:20 |\n");
    lines.release();
    while (song.steps() > 0) ASSERT_TRUE(song.editor.undo());
    // The history wasn't cleared in this test, so the loop also undoes the span change and arrives
    // at the song as first built.
    EXPECT_EQ(song.doc.hash(), before);
}

TEST(AutomateOp, WideControllerLanesReadBackTheirValue) {
    SmallSong song;
    u32 lane = 0;
    // Made beforehand, so that the op finds a wide lane for cc1 and writes into it instead of
    // adding one.
    ASSERT_EQ(addAutomationLane(song.editor, song.guitar, kAutomationCc, 1, 0, &lane), kEditDone);
    // Set straight on the document, so it is no step in the history. The history is cleared and
    // the hash taken after it, which makes the wide lane part of the state to return to.
    song.doc.automationLane(lane)->flags |= kAutomationWide;
    song.editor.history.clear();
    u64 before = song.doc.hash();
    EXPECT_EQ(song.run(R"([{"op":"automate","track":"t1","target":"modulation","bars":"1-2","from":100,"to":127}])"),
              "op 1 (automate): ok · cc1 (Modulation) on \"Guitar\", bars 1-2: 2 points · | 1:100 → 3:127 |\n");
    Array<PlacedPoint> placed;
    placed.init(nullptr);
    song.doc.placedPoints(lane, &placed);
    ASSERT_EQ(placed.count, 2u);
    EntityRecord rec;
    song.doc.entities.read(placed[0].point, &rec);
    // The report speaks in 0-127, but a wide lane stores that value times 128: 100 × 128 = 12800,
    // and 127 × 128 = 16256 for the end point.
    EXPECT_EQ(rec.automationPoint.value, 12800);
    song.doc.entities.read(placed[1].point, &rec);
    EXPECT_EQ(rec.automationPoint.value, 16256);
    placed.release();
    EXPECT_EQ(song.run(R"([{"op":"automate","track":"t1","target":"cc1","bars":"1","value":128}])"),
              "op 1 (automate): refused · 128: this lane takes 0 to 127\n");
    while (song.steps() > 0) ASSERT_TRUE(song.editor.undo());
    EXPECT_EQ(song.doc.hash(), before);

    // The Synth reads no controllers: the answer says what to move instead.
    ASSERT_EQ(setTrackSynth(song.editor, song.keys, true), kEditDone);
    // The op is still carried out; the remark is added to an ok answer. The guitar's answer above
    // has no such remark, as that track doesn't play the Synth.
    std::string synth = song.run(R"([{"op":"automate","track":"Piano","target":"cc74","bars":"1","value":30}])");
    EXPECT_NE(synth.find("| 1:30 | · the Synth doesn't read controllers: automate source.cutoff or a device's setting\n"),
              std::string::npos)
        << synth;
    std::string send = song.run(R"([{"op":"automate","track":"Piano","target":"Send A","bars":"1","value":30}])");
    EXPECT_NE(send.find("refused · a send's level can't move over time yet"), std::string::npos) << send;
}

// A 14-bit lane's stored values read on the 0-127 scale the op takes, so
// every value read back can be written again.
TEST(AutomateOp, WideLaneValuesReadOnTheScaleTheOpTakes) {
    struct Case {
        int stored;
        const char* read;
    };
    // The value read is stored / 128 with the rest dropped: 127 gives 0, 128 gives 1, 8191 gives
    // 63 and the top, 16383, gives 127. Several rows sit right at a step, so rounding to the
    // nearest value would fail.
    static const Case kCases[] = {
        {0, "1:0"}, {127, "1:0"}, {128, "1:1"}, {8191, "1:63"}, {8192, "1:64"}, {16256, "1:127"}, {16383, "1:127"},
    };
    for (const Case& c : kCases) {
        SmallSong song;
        u32 lane = 0;
        ASSERT_EQ(addAutomationLane(song.editor, song.guitar, kAutomationCc, 1, 0, &lane), kEditDone);
        song.doc.automationLane(lane)->flags |= kAutomationWide;
        // Run to get a clip with one point, whose value is then swapped for the raw one. The op
        // stores multiples of 128, so it couldn't write 127, 8191 or 16383 itself.
        song.run(R"([{"op":"automate","track":"t1","target":"cc1","bars":"1","value":0}])");
        Array<PlacedPoint> placed;
        placed.init(nullptr);
        song.doc.placedPoints(lane, &placed);
        ASSERT_EQ(placed.count, 1u);
        ASSERT_EQ(deleteAutomationPoint(song.editor, placed[0].point), kEditDone);
        placed.release();
        // Goes round the op and its 0-127 scale, and puts the raw value at tick 0, where the
        // deleted point stood.
        ASSERT_EQ(addAutomationPoint(song.editor, lane, 0, c.stored, 0, 0, nullptr), kEditDone);
        Array<char> lines;
        lines.init(nullptr);
        writeAutomationLines(song.doc, song.guitar, 0, 4 * kBarTicks, "", 8, lines);
        // items may be null when nothing was written, and a std::string must not be built from a
        // null pointer.
        const std::string text(lines.items ? lines.items : "", lines.count);
        lines.release();
        EXPECT_NE(text.find(std::string("| ") + c.read + " |"), std::string::npos) << c.stored << ": " << text;
        // Drops the "1:" in front, so "1:63" leaves "63".
        const std::string value = std::string(c.read).substr(2);
        // Closes the round trip. Had the text shown the stored number, 8192 would go in here and
        // be refused as over 127.
        std::string again = song.run(R"([{"op":"automate","track":"t1","target":"cc1","bars":"1","value":)" + value +
                                     "}]");
        EXPECT_NE(again.find("): ok"), std::string::npos) << c.stored << ": " << again;
    }
}

TEST(SoundTools, ReadSoundAndMixThroughTheDispatcher) {
    SmallSong small;
    // Works on the small song's own document and editor through pointers, so small is declared
    // first and destroy runs while it is still alive.
    AgentSong song{};
    song.init(&small.doc, &small.editor, nullptr, nullptr);
    song.turn = agentNewTurn(song);
    // Goes in by tool name and JSON text. The outcome is handed back through the pointer, and the
    // answer is copied out of song.answer before the next call can change it.
    auto call = [&](const char* tool, const char* input, AgentToolOutcome* out) {
        *out = runAgentTool(song, tool, input);
        return std::string(song.answer.items ? song.answer.items : "", song.answer.count);
    };
    AgentToolOutcome out{};
    // A refused read puts its reason in the answer and sets error to 1. The reason lists the
    // channels, so a caller can correct the name.
    EXPECT_EQ(call("read_sound", R"({"track":"t9"})", &out),
              "no track \"t9\" (the song has master, t1 \"Guitar\", t2 \"Piano\", t3 \"Drums\")");
    EXPECT_EQ(out.error, 1u);
    EXPECT_EQ(call("read_sound", R"({"track":"Piano"})", &out).rfind("t2 \"Piano\" · plays the SoundFont", 0), 0u);
    EXPECT_EQ(out.error, 0u);
    EXPECT_EQ(call("read_sound", R"({"track":"master"})", &out).rfind("master: ", 0), 0u);
    EXPECT_EQ(call("read_mix", "{}", &out).rfind("mix · 3 tracks, 0 buses", 0), 0u);
    EXPECT_EQ(out.error, 0u);
    song.destroy();
}

}  // namespace
}  // namespace vx::test
