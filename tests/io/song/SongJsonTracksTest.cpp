// "tracks": tracks of every kind with their voices survive a save and an open;
// bad items are counted and values out of range fall back to their defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/model/Drums.h"
#include "tests/io/song/SongJsonCheck.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// One track of each kind with every member away from its default.
void buildTracks(Document& doc) {
    // Starts from the defaults for the tuning and then moves the members off them. A reader that
    // ignored "maxFret" or "program" would give 24 and 27 instead of the 22 and 30 set here.
    Track strings = doc.makeTrack("Lead 7", kTuningSevenString);
    strings.capo = 3;
    strings.maxFret = 22;
    strings.written = -2;
    strings.program = 30;
    strings.volume = 90;
    strings.pan = -10;
    strings.flags = kTrackSynth | kTrackMuted | kTrackSolo;
    doc.tracks.push(strings);

    Track drums = doc.makeDrumTrack("Kit", kKitStandard);
    // Elements from 128 up stand for plain MIDI notes: 188 is 128 + 60 and is written as
    // "note-60".
    const u8 lanes[] = {3, 7, 2, 188};  // snare, kick, hi-hat and the lane of MIDI note 60
    Document::setDrumLanes(drums, lanes, 4);
    // Names share the index of the lanes, so these belong to the snare and to note 60. The two
    // lanes between stay unnamed, and the writer must then leave "name" out.
    std::strcpy(drums.laneNames[0], "Snare");
    std::strcpy(drums.laneNames[3], "Clave C4");
    // One bit for each pad in use: bits 0 to 9 are the digits of the first set, bits 10 to 19
    // those of the second. Bit 13 is therefore digit 3 with "second" set. The element and
    // technique arrays use the same index.
    drums.padBits = (1u << 0) | (1u << 13);
    drums.padElements[0] = 1;  // ride, bell
    drums.padTechniques[0] = 1;
    drums.padElements[13] = 188;
    // The mix entries run parallel to the lanes, so this one belongs to the kick. Lane 0 keeps its
    // default mix next to it.
    drums.mix[1] = {80, 5, -3, 100, kDrumMixMuted | kDrumMixSolo};
    drums.flags = 0;
    // The highest volume that is kept; 128 falls back to 100.
    drums.volume = 127;
    doc.tracks.push(drums);
    // Another kit than the standard one is written as "kit" and read back.
    doc.tracks.push(doc.makeDrumTrack("Hand Percussion", kKitPercussion));

    Track keys = doc.makeKeysTrack("Piano", 4, 30, 100);
    keys.viewFlags = 3;
    keys.leftHand = 5;
    // Keys accept 12 here, while the table below shows -40 being refused and counted, and 12 being
    // ignored on drums, audio and chords.
    keys.written = 12;
    keys.flags = kTrackSynth;
    // The highest pan that is kept, since 64 falls back to 0.
    keys.pan = 63;
    doc.tracks.push(keys);

    doc.tracks.push(doc.makeAudioTrack("Vox"));
    Track chords = doc.makeChordsTrack("Changes");
    // Zero is a real volume and must not be taken for a missing one, which would read as 100.
    chords.volume = 0;
    doc.tracks.push(chords);

    // Voices in track order: the file lists them track by track.
    for (u32 i = 0; i < doc.tracks.count; ++i) {
        // Voices refer to their track by id, so the tracks must exist first. The keys track gets a
        // second voice to cover a list of more than one.
        doc.addVoice(doc.tracks.items[i].id);
        if (doc.tracks.items[i].kind == kKindKeys) doc.addVoice(doc.tracks.items[i].id);
    }
}

// The round trip alone shows only that writer and reader agree with each other; both could use a
// wrong name and still match. The literal texts after it pin down the names and the layout in the
// file. The inner block ends before the leak check so that the strings are released by then.
TEST(SongJsonTracks, EveryKindRoundTripsAndFreesItsMemory) {
    LiveCheck live;
    {
        Document doc;
        doc.init(nullptr);
        buildTracks(doc);
        expectRoundTrip(doc);

        std::string text = songJsonOf(doc);
        // Audio and chords tracks write empty strings, a capo and a fret count.
        EXPECT_NE(text.find("\"kind\": \"audio\",\n      \"label\": \"Audio\",\n      \"tuning\": [],\n"
                            "      \"capo\": 0,\n      \"maxFret\": 0"),
                  std::string::npos)
            << text;
        // Only the percussion kit names its kit; older files have no "kit".
        size_t kit = text.find("\"kit\": 1,");
        // An expectation, so the test goes on when nothing is found. In that case kit + 1 wraps
        // around to 0 and the next search covers the whole text.
        EXPECT_NE(kit, std::string::npos) << text;
        EXPECT_EQ(text.find("\"kit\"", kit + 1), std::string::npos) << text;
        EXPECT_NE(text.find("\"lanes\": [{\"element\": \"snare\", \"name\": \"Snare\"}, {\"element\": \"kick\"}, "
                            "{\"element\": \"hihat\"}, {\"element\": \"note-60\", \"name\": \"Clave C4\"}]"),
                  std::string::npos)
            << text;
        // Shows the pad bits split into digit and set: bit 0 gives digit 0 without "second", bit
        // 13 gives digit 3 with it. A technique of 0 is written out.
        EXPECT_NE(text.find("\"pads\": [{\"digit\": 0, \"element\": \"ride\", \"technique\": 1}, "
                            "{\"digit\": 3, \"second\": true, \"element\": \"note-60\", \"technique\": 0}]"),
                  std::string::npos)
            << text;
        doc.destroy();
    }
    // Relies on doc.destroy() above, as the document does not release its memory by leaving the
    // block.
    live.expectNoLeak();
}

// One song given as JSON text, with a single number read from the resulting document and the count
// of skipped items.
struct TrackCase {
    const char* what;
    const char* members;  // members of the song object
    // Counts dropped items and refused values. Many scalars out of range fall back without being
    // counted: a capo of 25 reads as 0 with nothing skipped.
    u32 skipped;
    // Holds one number, so pairs are packed as first * 1000 + second. A range of 36 to 96 becomes
    // 36096, which stays unambiguous because both parts are below 1000. Flag rows expect the bit's
    // own value rather than 1.
    i64 expected;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    i64 (*got)(const Document&);
};

// Gives null when no track was kept. The lambdas below use the result unchecked and rely on the
// test loop not calling them then.
const Track* first(const Document& d) { return d.tracks.count ? &d.tracks.items[0] : nullptr; }
// A named function rather than a lambda, because the test loop recognises it by its address.
i64 trackCount(const Document& d) { return d.tracks.count; }

// A track of an unknown kind is not counted and does not appear in the track list. A range of 60
// to 40 is counted and replaced by 36 to 96; the notes then widen it, with pitch 20 lowering the
// bottom and the grace note at 100 raising the top, giving 20100. Of the voice ids 5, 6 and 6, 7
// the second 6 is counted and three voices stay. Among 0, "5", 2147483648 and 5.7 three are
// counted, and 5.7 is read as 5. With voice 95 in the file the next id is 96.
const TrackCase kTrackCases[] = {
    {"no id", R"("tracks": [{"kind": "keys"}])", 1, 0, trackCount},
    {"id 2^31", R"("tracks": [{"id": 2147483648, "kind": "keys"}])", 1, 0, trackCount},
    {"taken id", R"("tracks": [{"id": 1, "kind": "keys"}, {"id": 1, "kind": "audio"}])", 1, 1, trackCount},
    {"kind of a newer version is kept, not counted", R"("tracks": [{"id": 1, "kind": "theremin"}])", 0, 0, trackCount},
    {"no kind is strings", R"("tracks": [{"id": 1, "tuning": [64, 59]}])", 0, 2,
     [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"strings without strings", R"("tracks": [{"id": 1, "kind": "strings", "tuning": []}])", 1, 0, trackCount},
    {"strings without tuning", R"("tracks": [{"id": 1, "kind": "strings"}])", 1, 0, trackCount},
    {"17 strings",
     R"("tracks": [{"id": 1, "kind": "strings", "tuning": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17]}])", 1, 0,
     trackCount},
    {"16 strings", R"("tracks": [{"id": 1, "kind": "strings", "tuning": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}])",
     0, 16, [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"a string that is no number", R"("tracks": [{"id": 1, "kind": "strings", "tuning": [64, "E"]}])", 1, 0,
     trackCount},
    {"a string above 127", R"("tracks": [{"id": 1, "kind": "strings", "tuning": [128]}])", 1, 0, trackCount},
    {"capo 25 is 0", R"("tracks": [{"id": 1, "tuning": [64], "capo": 25}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->capo; }},
    {"maxFret 0 is 24", R"("tracks": [{"id": 1, "tuning": [64], "maxFret": 0}])", 0, 24,
     [](const Document& d) -> i64 { return first(d)->maxFret; }},
    {"maxFret 36", R"("tracks": [{"id": 1, "tuning": [64], "maxFret": 36}])", 0, 36,
     [](const Document& d) -> i64 { return first(d)->maxFret; }},
    {"strings sound without the SoundFont", R"("tracks": [{"id": 1, "tuning": [64]}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->flags & kTrackSoundFont; }},
    {"keys sound through the SoundFont", R"("tracks": [{"id": 1, "kind": "keys"}])", 0, kTrackSoundFont,
     [](const Document& d) -> i64 { return first(d)->flags & kTrackSoundFont; }},
    {"keys default range", R"("tracks": [{"id": 1, "kind": "keys"}])", 0, 36 * 1000 + 96,
     [](const Document& d) -> i64 { return first(d)->range[0] * 1000 + first(d)->range[1]; }},
    {"keys range upside down", R"("tracks": [{"id": 1, "kind": "keys", "range": [60, 40]}])", 1, 36 * 1000 + 96,
     [](const Document& d) -> i64 { return first(d)->range[0] * 1000 + first(d)->range[1]; }},
    {"keys range above 127", R"("tracks": [{"id": 1, "kind": "keys", "range": [0, 128]}])", 1, 36 * 1000 + 96,
     [](const Document& d) -> i64 { return first(d)->range[0] * 1000 + first(d)->range[1]; }},
    {"keys range of three is no range", R"("tracks": [{"id": 1, "kind": "keys", "range": [1, 2, 3]}])", 0,
     36 * 1000 + 96, [](const Document& d) -> i64 { return first(d)->range[0] * 1000 + first(d)->range[1]; }},
    {"keys range widened by notes and grace notes",
     R"("tracks": [{"id": 1, "kind": "keys", "range": [60, 40]}],
        "clips": [{"id": 2, "track": 1, "length": 960, "notes": [
          {"start": 0, "length": 10, "pitch": 20},
          {"start": 0, "length": 10, "pitch": 70, "grace": [{"offset": -10, "length": 10, "pitch": 100}]}]}])",
     1, 20 * 1000 + 100, [](const Document& d) -> i64 { return first(d)->range[0] * 1000 + first(d)->range[1]; }},
    {"leftHand 16 is 0", R"("tracks": [{"id": 1, "kind": "keys", "leftHand": 16}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->leftHand; }},
    {"leftHand 15", R"("tracks": [{"id": 1, "kind": "keys", "leftHand": 15}])", 0, 15,
     [](const Document& d) -> i64 { return first(d)->leftHand; }},
    {"written -40 on keys", R"("tracks": [{"id": 1, "kind": "keys", "written": -40}])", 1, 0,
     [](const Document& d) -> i64 { return first(d)->written; }},
    {"written 31 on strings", R"("tracks": [{"id": 1, "tuning": [64], "written": 31}])", 0, 31,
     [](const Document& d) -> i64 { return first(d)->written; }},
    {"written 12 on drums", R"("tracks": [{"id": 1, "kind": "drums", "written": 12}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->written; }},
    {"written 12 on audio", R"("tracks": [{"id": 1, "kind": "audio", "written": 12}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->written; }},
    {"written 12 on chords", R"("tracks": [{"id": 1, "kind": "chords", "written": 12}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->written; }},
    {"program 128 is 0", R"("tracks": [{"id": 1, "kind": "keys", "program": 128}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->program; }},
    {"strings program by default", R"("tracks": [{"id": 1, "tuning": [64]}])", 0, 27,
     [](const Document& d) -> i64 { return first(d)->program; }},
    {"volume 128 is 100", R"("tracks": [{"id": 1, "kind": "audio", "volume": 128}])", 0, 100,
     [](const Document& d) -> i64 { return first(d)->volume; }},
    {"pan 64 is 0", R"("tracks": [{"id": 1, "kind": "audio", "pan": 64}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->pan; }},
    {"no synth on drums", R"("tracks": [{"id": 1, "kind": "drums", "synth": true}])", 0, 0,
     [](const Document& d) -> i64 { return first(d)->flags & kTrackSynth; }},
    {"drums without a kit have the standard kit", R"("tracks": [{"id": 1, "kind": "drums"}])", 0, kKitStandard,
     [](const Document& d) -> i64 { return first(d)->kit; }},
    {"kit 1 is percussion", R"("tracks": [{"id": 1, "kind": "drums", "kit": 1}])", 0, kKitPercussion,
     [](const Document& d) -> i64 { return first(d)->kit; }},
    {"kit 1 with no lane read has its own lanes", R"("tracks": [{"id": 1, "kind": "drums", "kit": 1}])", 0, 12,
     [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"kit 2 is counted and standard", R"("tracks": [{"id": 1, "kind": "drums", "kit": 2}])", 1, kKitStandard,
     [](const Document& d) -> i64 { return first(d)->kit; }},
    {"drums keep their kit's lanes with no lane read", R"("tracks": [{"id": 1, "kind": "drums", "lanes": []}])", 0,
     9, [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"a lane's element twice",
     R"("tracks": [{"id": 1, "kind": "drums", "lanes": [{"element": "snare"}, {"element": "snare"}]}])", 1, 1,
     [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"a lane of no element",
     R"("tracks": [{"id": 1, "kind": "drums", "lanes": [{"element": "cowbell"}, {"element": "note-128"}]}])", 1,
     19, [](const Document& d) -> i64 { return first(d)->laneElements[0]; }},
    {"a 17th lane",
     R"("tracks": [{"id": 1, "kind": "drums", "lanes": [{"element": "crash"}, {"element": "ride"},
        {"element": "hihat"}, {"element": "snare"}, {"element": "tom-high"}, {"element": "tom-mid"},
        {"element": "floor-tom"}, {"element": "kick"}, {"element": "hihat-foot"}, {"element": "china"},
        {"element": "splash"}, {"element": "crash-2"}, {"element": "ride-2"}, {"element": "tom-very-high"},
        {"element": "floor-tom-low"}, {"element": "tom-low-mid"}, {"element": "clap"}]}])",
     1, 16, [](const Document& d) -> i64 { return first(d)->rowCount; }},
    {"a lane name cut to 11 bytes",
     R"("tracks": [{"id": 1, "kind": "drums", "lanes": [{"element": "snare", "name": "Caisse claire"}]}])", 0, 11,
     [](const Document& d) -> i64 { return i64(std::strlen(first(d)->laneNames[0])); }},
    {"pad digit 10", R"("tracks": [{"id": 1, "kind": "drums", "pads": [{"digit": 10, "element": "snare"}]}])", 1, 0,
     [](const Document& d) -> i64 { return first(d)->padBits; }},
    {"pad of no element", R"("tracks": [{"id": 1, "kind": "drums", "pads": [{"digit": 1, "element": "x"}]}])", 1,
     0, [](const Document& d) -> i64 { return first(d)->padBits; }},
    {"pad technique past the element's",
     R"("tracks": [{"id": 1, "kind": "drums", "pads": [{"digit": 1, "element": "kick", "technique": 1}]}])", 1, 0,
     [](const Document& d) -> i64 { return first(d)->padBits; }},
    {"pad of the second set",
     R"("tracks": [{"id": 1, "kind": "drums", "pads": [{"digit": 1, "second": true, "element": "ride",
        "technique": 3}]}])",
     0, 1 << 11, [](const Document& d) -> i64 { return first(d)->padBits; }},
    {"mix volume out of range is 100",
     R"("tracks": [{"id": 1, "kind": "drums", "mix": [{"volume": 128, "decay": -1}, {"volume": 7}]}])", 0,
     100 * 1000 + 7, [](const Document& d) -> i64 { return first(d)->mix[0].volume * 1000 + first(d)->mix[1].volume; }},
    {"mix decay out of range is 64", R"("tracks": [{"id": 1, "kind": "drums", "mix": [{"decay": 128}]}])", 0, 64,
     [](const Document& d) -> i64 { return first(d)->mix[0].decay; }},
    {"mix items past the lanes",
     R"("tracks": [{"id": 1, "kind": "drums", "lanes": [{"element": "kick"}], "mix": [{"tune": 12}, {"tune": 5}]}])",
     0, 12 * 1000 + 0, [](const Document& d) -> i64 { return first(d)->mix[0].tune * 1000 + first(d)->mix[1].tune; }},
    {"voice ids of two tracks",
     R"("tracks": [{"id": 1, "kind": "audio", "voices": [5, 6]}, {"id": 2, "kind": "audio", "voices": [6, 7]}])", 1,
     3, [](const Document& d) -> i64 { return d.voices.count; }},
    {"voice ids that are no ids", R"("tracks": [{"id": 1, "kind": "audio", "voices": [0, "5", 2147483648, 5.7]}])",
     3, 5, [](const Document& d) -> i64 { return d.voices.count ? d.voices.items[0].id : 0; }},
    {"the track's voices", R"("tracks": [{"id": 1, "kind": "audio", "voices": [5]}])", 0, 1,
     [](const Document& d) -> i64 { return d.voices.count ? d.voices.items[0].trackId : 0; }},
    {"the next id lies above the file's", R"("tracks": [{"id": 90, "kind": "audio", "voices": [95]}])", 0, 96,
     [](const Document& d) -> i64 { return d.nextId; }},
};

// Each row gets a document of its own. For example, the kit 2 row must keep its track with the
// standard kit and count one item, whereas a kit left out gives the same kit with nothing counted.
// The value alone could not tell these apart.
TEST(SongJsonTracks, BadItemsAreCountedAndValuesFallBack) {
    for (const TrackCase& c : kTrackCases) {
        SongFromJson song(songOf(c.members));
        // Stops at the first song that does not load at all; bad items inside a song must not make
        // loading fail.
        ASSERT_EQ(song.result, 0) << c.what;
        // Rows other than the trackCount ones read from the first track, so they are called only
        // when a track was kept. If it was dropped by mistake, -999 stands in, a value that no row
        // expects, and the row fails with a message instead of reading through null. The
        // trackCount rows also work on an empty list, where 0 is often the right answer.
        i64 got = song.doc.tracks.count || c.got == trackCount ? c.got(song.doc) : -999;
        // Both results are checked in one expectation so that a failure prints the input, the
        // count and the value together. The loop then goes on with the remaining rows.
        EXPECT_TRUE(song.extras.skipped == c.skipped && got == c.expected)
            << c.what << "\n  input: " << c.members << "\n  expected skipped " << c.skipped << ", value "
            << c.expected << "\n  got skipped " << song.extras.skipped << ", value " << got;
    }
}

}  // namespace
}  // namespace vx::test
