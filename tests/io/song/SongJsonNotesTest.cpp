// Note objects: notes carrying every component survive a save and an open on
// every kind of track; a bad member skips the note or only itself, as its rule
// says, and what loads writes back as expected.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/io/song/SongJsonCheck.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx::test {
namespace {

// A guitar (standard tuning), the Standard Kit and a keys track, one clip
// each, with notes between them carrying every note component.
struct NoteSong {
    Document doc;
    u32 guitar = 0, drums = 0, keys = 0;
    // The constructor fills these handles; fillNotes uses them to place its notes and the tests
    // use them to find the clips again.
    u32 guitarClip = 0, drumClip = 0, keysClip = 0;

    // A track has to exist before its voice and clip can be added, because both calls take the
    // track's handle. For that reason the three tracks come first and the clips after them.
    NoteSong() {
        doc.init(nullptr);
        guitar = doc.addTrack("Guitar", kTuningStandard);
        drums = doc.addDrumTrack("Drums", kKitStandard);
        // The keys track is made and pushed in two steps, so its handle is read from the id of the
        // pushed track instead of being returned by an add call.
        keys = doc.tracks.push(doc.makeKeysTrack("Piano", 0, 0, 127))->id;  // holds every note it gets
        // The assignment inside the argument list keeps the clip's handle, which is needed later
        // to add notes to the clip. The instance puts the clip at 0 on a new voice of the same
        // track.
        doc.addClipInstance(doc.addVoice(guitar), guitarClip = doc.addClipContent(guitar, 3840), 0);
        doc.addClipInstance(doc.addVoice(drums), drumClip = doc.addClipContent(drums, 3840), 0);
        doc.addClipInstance(doc.addVoice(keys), keysClip = doc.addClipContent(keys, 3840), 0);
    }
    ~NoteSong() { doc.destroy(); }

    // Notes are added clip by clip in their sorted order, as a reader meets
    // them, so that the song read back holds them under the same handles.
    void add(const EntityRecord& r) {
        // A record the model refuses stops here, before it can show up later as a puzzling
        // difference in a round trip. ASSERT_TRUE only returns from add, so fillNotes carries on
        // with its next note after a failure.
        ASSERT_TRUE(doc.isRecordValid(r));
        Handle h = doc.reserveEntityId();
        doc.writeEntity(h, &r, nullptr);
    }
};

// Adds three guitar notes, one drum note and two keys notes, spreading the components over them.
// Within a clip the calls go by start and then by string: the guitar gets (0, 2), (0, 4) and (480,
// 0). Tests rely on that order when they pick a note by index, so a new note must be added at its
// sorted place.
void fillNotes(NoteSong& s) {
    // Guitar: articulations with a harmonic fret, bend, grace notes, modulations,
    // ornaments, lyric, text, notation, fingering, verses, nudges, technique.
    EntityRecord a = fretted(s.guitarClip, 0, 2, 5);
    a.noteBase.detune = -12;
    // The mask names the components the record carries, so it has to match the members filled
    // below it: a member added here needs its bit as well. The records b, c, d and k follow the
    // same rule.
    a.mask |= kMaskArticulations | kMaskBend | kMaskGrace | kMaskLyric;
    // The 7 is a number stored above the single flags: 7 << 26 is 0x1C000000, which takes bits 26
    // to 28. It stays clear of 0x2000000 (bit 25) and 0x800000 (bit 23), so the values can be
    // joined with a plain or.
    a.articulations.flags = 0x1 | 0x800000u | (7u << 26) | 0x2000000u;
    // A point is a position and a value. Positions must not go back, and 1000 is the last one
    // allowed: the case table shows 1001 being dropped on load. The negative value checks that the
    // sign survives.
    a.bend.count = 3;
    a.bend.points[0] = {0, 0};
    a.bend.points[1] = {500, 200};
    a.bend.points[2] = {1000, -100};
    // The values of a grace note are offset, length, string, fret (or pitch on a keys track),
    // velocity and flags. The second one has velocity 0, which is expected to be valid here
    // although the case table refuses it for a note itself. Offsets rise, as the reader puts grace
    // notes in offset order.
    a.grace.count = 2;
    a.grace.notes[0] = {-120, 60, 2, 3, 90, 1 | 2};
    a.grace.notes[1] = {-60, 60, 1, 7, 0, 4};
    std::strcpy(a.lyric.text, "Hal");
    a.lyric.hyphen = 1;
    s.add(a);

    EntityRecord b = fretted(s.guitarClip, 0, 4, -2);
    b.mask |= kMaskNoteMods | kMaskOrnament | kMaskNoteText | kMaskNotation | kMaskFingering;
    // Three modulations are the most a note keeps; the case table shows a fourth being skipped.
    // The fourth value of each entry is its number of points and must agree with the pairs that
    // follow: 2, 1 and 6 here, the last filling all six places. The first values differ, since a
    // second pitch modulation would be skipped on load.
    b.noteMods.count = 3;
    b.noteMods.modifiers[0] = {0, 0, 1, 2, {{0, 0}, {1000, -200}, {}, {}, {}, {}}};
    b.noteMods.modifiers[1] = {2, 11, 0, 1, {{250, 64}, {}, {}, {}, {}, {}}};
    b.noteMods.modifiers[2] = {1, 0, 0, 6, {{0, 0}, {100, 400}, {200, 10}, {300, 20}, {400, 30}, {1000, 0}}};
    // These values sit inside the limits so that the whole ornament comes back: a strum span of
    // 3840 is kept while the table refuses 4000, and the negative trill step checks the sign.
    b.ornament.trill = 16;
    b.ornament.trillStep = -2;
    b.ornament.strum = 4;
    b.ornament.strumSpan = 3840;
    b.ornament.rasgueado = 3;
    b.ornament.tremolo = 64;
    std::strcpy(b.noteText.text, "let ring ............ (31 bytes)");
    b.noteText.text[31] = 0;
    b.notation = {255, 2, 1, 3};
    // Zeros may stand beside a value that is set. With zeros alone the component would not come
    // back, as the case "all fingering 0" shows.
    b.fingering = {5, 0, 3, 0};
    s.add(b);

    EntityRecord c = fretted(s.guitarClip, 480, 0, 24);
    c.mask |= kMaskVerses | kMaskNudge | kMaskTechnique;
    // Verses 0 and 2 stay empty on purpose. A gap before a later verse has to be written as an
    // empty string, or "lu" would move from the second verse to the first. The hyphen is held
    // apart from the text and joined to it in the file, giving "lu-".
    std::strcpy(c.verses.texts[1], "lu");
    c.verses.hyphens[1] = 1;
    // At 22 bytes this is the longest verse a note can hold; the case table shows 23 bytes being
    // refused.
    std::strcpy(c.verses.texts[3], "twenty-two bytes verse");
    // Only one half of two pairs is set. The pair at index 0 is written as "dynamic": [-127, 0]
    // and the one at index 3 as "fingering": [0, 127], while the pairs left at zero are not
    // written at all. Both values are at the limit, as 128 is refused.
    c.nudge.dx[0] = -127;
    c.nudge.dy[3] = 127;
    c.technique.technique = 2;
    s.add(c);

    // Drums: lane 2 (the hi-hat), open, with a grace stroke and a tremolo.
    EntityRecord d = fretted(s.drumClip, 0, 2, 1);
    d.mask |= kMaskGrace | kMaskOrnament | kMaskTechnique;
    d.grace.count = 1;
    // Written back as offset -30, length 30, string 3, fret 0 and velocity 40; the last value, 0,
    // sets no flag and so adds no member.
    d.grace.notes[0] = {-30, 30, 3, 0, 40, 0};
    d.ornament.tremolo = 32;
    d.technique.technique = 1;
    s.add(d);

    // Keys: a pitched note with grace notes of the same offset, verses and a
    // level modulation.
    EntityRecord k = keysNote(s.keysClip, 960, 60);
    // The lowest velocity a note may have, since 0 gets it refused.
    k.noteBase.velocity = 1;
    k.mask |= kMaskGrace | kMaskNoteMods | kMaskVerses | kMaskArticulations;
    // Two grace notes share the offset -10. Sorting by offset must leave such a pair in its given
    // order, 59 before 62, or the song read back would differ. The third has pitch 0, which must
    // count as a real pitch and not as a missing one.
    k.grace.count = 3;
    k.grace.notes[0] = {-10, 5, 0, 59, 127, 0};
    k.grace.notes[1] = {-10, 5, 0, 62, 100, 0};
    k.grace.notes[2] = {0, 1920, 0, 0, 100, 0};
    k.noteMods.count = 1;
    k.noteMods.modifiers[0] = {3, 0, 0, 1, {{1000, 127}, {}, {}, {}, {}, {}}};
    std::strcpy(k.verses.texts[0], "a");
    k.articulations.flags = 0x80000 | 0x1000;
    s.add(k);
    // A bare note without added components, at the highest pitch; 128 is refused.
    s.add(keysNote(s.keysClip, 1920, 127));
}

TEST(SongJsonNotes, EveryComponentRoundTripsAndFreesItsMemory) {
    LiveCheck live;
    {
        // The song lives in its own block so that its destructor has freed the document before the
        // leak check below. The check object is made before the block, so it covers all that the
        // song allocates.
        NoteSong s;
        fillNotes(s);
        expectRoundTrip(s.doc);
    }
    live.expectNoLeak();
}

// A drum note's lane and technique are written as its string and fret.
TEST(SongJsonNotes, WritesTheDocumentedMembers) {
    NoteSong s;
    fillNotes(s);
    const DocContent* drums = s.doc.content(s.drumClip);
    // The length 240 and velocity 100 come from the fixture's fretted, as fillNotes does not set
    // them for this note.
    EXPECT_EQ(noteJson(s.doc, drums->notes.items[0]),
              "{\"start\": 0, \"length\": 240, \"velocity\": 100, \"technique\": \"slap\", \"string\": 2, "
              "\"fret\": 1, \"tremolo\": 32, \"grace\": [{\"offset\": -30, \"length\": 30, \"string\": 3, "
              "\"fret\": 0, \"velocity\": 40}]}");
    // Index 2 is the third guitar note, the one starting at 480, because the clip holds its notes
    // in sorted order.
    const DocContent* guitar = s.doc.content(s.guitarClip);
    EXPECT_EQ(noteJson(s.doc, guitar->notes.items[2]),
              "{\"start\": 480, \"length\": 240, \"velocity\": 100, \"verses\": [\"\", \"lu-\", \"\", "
              "\"twenty-two bytes verse\"], \"nudge\": {\"dynamic\": [-127, 0], \"fingering\": [0, 127]}, "
              "\"technique\": \"pop\", \"string\": 0, \"fret\": 24}");
}

// A note whose verses are all empty loads without the Verses component, which
// may only stand with a verse in it, instead of being refused whole.
TEST(SongJsonNotes, EmptyVersesKeepTheNote) {
    // The two notes reach the same state by different ways: one has an empty list, the other only
    // empty verses and a lone hyphen, which counts as empty too. The lyric on the first shows
    // whether its other components are left alone.
    SongFromJson song(songOf(R"("tracks": [{"id": 1, "kind": "keys"}], "clips": [{"id": 2, "track": 1,
        "length": 960, "notes": [{"start": 0, "length": 10, "pitch": 60, "verses": [], "lyric": "la"},
                                 {"start": 10, "length": 10, "pitch": 62, "verses": ["", "", "-"]}]}])"));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(song.extras.skipped, 0u);
    // The clip is looked up by the id given in the text, so ids in a file serve as handles after
    // loading.
    const DocContent* clip = song.doc.content(2);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->notes.count, 2u);
    for (Handle h : clip->notes) EXPECT_FALSE(song.doc.entities.mask(h) & kMaskVerses) << noteJson(song.doc, h);
    EXPECT_TRUE(song.doc.entities.mask(clip->notes.items[0]) & kMaskLyric);
}

// The values are used as numbers: songWithNote compares them with the clip's index, and the test
// adds them to 10 to get the clip id. Their order must therefore follow the order of the tracks
// there.
enum Where { kOnGuitar, kOnDrums, kOnKeys };

// A row gives one note as input and two results to check. Skipped 1 with an empty `written` means
// the note was lost; skipped 1 with a note means an item inside it was lost; skipped 0 with a
// member missing from `written` means that member was passed over silently.
struct NoteCase {
    const char* what;
    Where where;
    const char* note;     // the note item
    // What is counted depends on the rule. Three bad grace notes count 3, but ten grace notes
    // count 1, as reading ends at the ninth. Bend points that are dropped count nothing.
    u32 skipped;
    // Compared as text, so member order, spacing and filled-in defaults matter: a note without a
    // velocity is written with 100, and a grace note without one takes that of its note.
    const char* written;  // the loaded note written back; "" when the note is missing
};

// Members differ in how they treat a wrong type, so copy no rule from one to another: a lyric of 5
// is ignored, while verses given as a text or a technique given as a number lose the note. Bend
// numbers are cut towards zero before the range check: [7.9, -2400.5] becomes [7, -2400] and is
// kept, though -2400.5 itself is past the limit.
const NoteCase kNoteCases[] = {
    {"velocity 0", kOnKeys, R"({"start": 0, "length": 10, "velocity": 0, "pitch": 60})", 1, ""},
    {"velocity 128", kOnKeys, R"({"start": 0, "length": 10, "velocity": 128, "pitch": 60})", 1, ""},
    {"velocity by default", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"negative start", kOnKeys, R"({"start": -1, "length": 10, "pitch": 60})", 1, ""},
    {"no length", kOnKeys, R"({"start": 0, "pitch": 60})", 1, ""},
    {"detune 101", kOnKeys, R"({"start": 0, "length": 10, "detune": 101, "pitch": 60})", 1, ""},
    {"no pitch", kOnKeys, R"({"start": 0, "length": 10})", 1, ""},
    {"pitch 128", kOnKeys, R"({"start": 0, "length": 10, "pitch": 128})", 1, ""},
    {"empty lyric", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "lyric": ""})", 1, ""},
    {"lyric of 23 bytes", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "lyric": "abcdefghijklmnopqrstuvw"})",
     1, ""},
    {"lyric that is no text", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "lyric": 5})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"verses with a hyphen, an empty verse and a lone hyphen", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "verses": ["la-", "", "-"]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "verses": ["la-"], "pitch": 60})"},
    {"no verses", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "verses": []})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"only empty verses", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "verses": ["", "-"]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"five verses", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "verses": ["a", "b", "c", "d", "e"]})", 1,
     ""},
    {"verses that are a text", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "verses": "la"})", 1, ""},
    {"a verse that is no text", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "verses": [1]})", 1, ""},
    {"a verse of 23 bytes", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "verses": ["abcdefghijklmnopqrstuvw"]})", 1, ""},
    {"a verse of 22 bytes and its hyphen", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "verses": ["abcdefghijklmnopqrstuv-"]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "verses": ["abcdefghijklmnopqrstuv-"], "pitch": 60})"},
    {"text of 32 bytes", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "text": "abcdefghijklmnopqrstuvwxyz012345"})", 1, ""},
    {"technique tap", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "technique": "tap"})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"technique 3", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "technique": 3})", 1, ""},
    {"finger 6", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "finger": 6})", 1, ""},
    {"all fingering 0", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "finger": 0, "hand": 0})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"spell -2", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "spell": -2})", 1, ""},
    {"staff 3", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "staff": 3})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "staff": 3, "pitch": 60})"},
    {"nudge of 128", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "nudge": {"words": [128, 0]}})", 1, ""},
    {"nudge of one number", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "nudge": {"words": [1]}})", 1, ""},
    {"nudge that is no object", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "nudge": [1, 2]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"nudge of zeros", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "nudge": {"words": [0, 0]}})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"string 16", kOnGuitar, R"({"start": 0, "length": 10, "string": 16, "fret": 0})", 1, ""},
    {"fret 100", kOnGuitar, R"({"start": 0, "length": 10, "string": 0, "fret": 100})", 1, ""},
    {"a string the guitar lacks", kOnGuitar, R"({"start": 0, "length": 10, "string": 6, "fret": 0})", 1, ""},
    {"fret wins over pitch", kOnGuitar, R"({"start": 0, "length": 10, "string": 1, "fret": 3, "pitch": 20})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 1, "fret": 3})"},
    {"guitar note without a fret", kOnGuitar, R"({"start": 0, "length": 10, "pitch": 60})", 1, ""},
    {"keys note with a fret", kOnKeys, R"({"start": 0, "length": 10, "string": 0, "fret": 3})", 1, ""},
    {"drum technique past the lane's element", kOnDrums, R"({"start": 0, "length": 10, "string": 7, "fret": 1})", 1,
     ""},
    {"unknown articulations are passed over", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "articulations": ["hammerOn", "foo", 7]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "articulations": ["hammerOn"]})"},
    {"harmonic fret 30 is 12", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "articulations": ["artificialHarmonic"],
        "harmonicFret": 30})",
     0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "articulations": ["artificialHarmonic"]})"},
    {"harmonic fret 5", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "articulations": ["tappedHarmonic"], "harmonicFret": 5})",
     0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "articulations": ["tappedHarmonic"], "harmonicFret": 5})"},
    {"harmonic fret without a harmonic", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "articulations": ["vibrato"], "harmonicFret": 5})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "articulations": ["vibrato"]})"},
    {"no articulation named", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "articulations": ["x"]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0})"},
    {"a bend point going back", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "bend": [[0, 100], [500, -50], [400, 0]]})", 0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "bend": [[0, 100], [500, -50]]})"},
    {"bend points out of range or malformed", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "bend": [[0, 2401], [1001, 0], [5], [1, 2, 3], "x", [7.9, -2400.5]]})",
     0, R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "bend": [[7, -2400]]})"},
    {"a ninth bend point", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "bend": [[0,1],[0,2],[0,3],[0,4],[0,5],[0,6],[0,7],[0,8],[0,9]]})",
     0,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "bend": [[0, 1], [0, 2], [0, 3], [0, 4], [0, 5], [0, 6], [0, 7], [0, 8]]})"},
    {"a fourth modulation", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "mods": [
        {"target": "pitch", "points": [[0, 1]]}, {"target": "level", "points": [[0, 1]]},
        {"target": "pressure", "points": [[0, 1]]}, {"target": "cc", "number": 1, "points": [[0, 1]]},
        {"target": "cc", "number": 2, "points": [[0, 1]]}]})",
     1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "mods": [{"target": "pitch", "points": [[0, 1]]}, {"target": "level", "points": [[0, 1]]}, {"target": "pressure", "points": [[0, 1]]}]})"},
    {"a cc modulation without a number", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "mods": [{"target": "cc", "points": [[0, 1]]}]})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"two pitch modulations", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "mods": [{"target": "pitch", "points": [[0, 1]]},
        {"target": "pitch", "whammy": true, "points": [[0, 1]]}]})",
     1, R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "mods": [{"target": "pitch", "points": [[0, 1]]}]})"},
    {"a modulation without points", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "mods": [{"target": "level", "points": [[0, 40000]]}]})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"a modulation of no target", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "mods": [{"target": "volume", "points": [[0, 1]]}]})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"strum of an empty name", kOnGuitar, R"({"start": 0, "length": 10, "string": 0, "fret": 0, "strum": ""})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0})"},
    {"strum span 4000", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "strum": "down", "strumSpan": 4000})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0})"},
    {"strum down", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "strum": "down", "strumSpan": 60, "rasgueado": "nope"})",
     0, R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "strum": "down", "strumSpan": 60})"},
    {"a trill on drums", kOnDrums,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "trill": 8, "trillStep": 2})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0})"},
    {"a tremolo of 0 is no ornament", kOnKeys, R"({"start": 0, "length": 10, "pitch": 60, "tremolo": 0})", 1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"a ninth grace note", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "grace": [
        {"length": 1, "pitch": 1}, {"length": 1, "pitch": 2}, {"length": 1, "pitch": 3}, {"length": 1, "pitch": 4},
        {"length": 1, "pitch": 5}, {"length": 1, "pitch": 6}, {"length": 1, "pitch": 7}, {"length": 1, "pitch": 8},
        {"length": 1, "pitch": 9}, {"length": 1, "pitch": 10}]})",
     1,
     R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60, "grace": [{"offset": 0, "length": 1, "pitch": 1, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 2, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 3, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 4, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 5, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 6, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 7, "velocity": 100}, {"offset": 0, "length": 1, "pitch": 8, "velocity": 100}]})"},
    {"grace notes in offset order", kOnKeys,
     R"({"start": 0, "length": 10, "velocity": 90, "pitch": 60, "grace": [
        {"offset": 10, "length": 1, "pitch": 1}, {"offset": -5, "length": 1, "pitch": 2},
        {"offset": 10, "length": 1, "pitch": 3, "slide": true}]})",
     0,
     R"({"start": 0, "length": 10, "velocity": 90, "pitch": 60, "grace": [{"offset": -5, "length": 1, "pitch": 2, "velocity": 90}, {"offset": 10, "length": 1, "pitch": 1, "velocity": 90}, {"offset": 10, "length": 1, "pitch": 3, "velocity": 90, "slide": true}]})"},
    {"a grace note out of range", kOnKeys,
     R"({"start": 0, "length": 10, "pitch": 60, "grace": [{"offset": -1921, "length": 1, "pitch": 1},
        {"length": 0, "pitch": 1}, {"length": 1}]})",
     3, R"({"start": 0, "length": 10, "velocity": 100, "pitch": 60})"},
    {"a grace note on a fret the neck lacks", kOnGuitar,
     R"({"start": 0, "length": 10, "string": 0, "fret": 0, "grace": [{"length": 1, "string": 0, "fret": 25},
        {"length": 1, "string": 5, "fret": 24, "dead": true}]})",
     1,
     R"({"start": 0, "length": 10, "velocity": 100, "string": 0, "fret": 0, "grace": [{"offset": 0, "length": 1, "string": 5, "fret": 24, "velocity": 100, "dead": true}]})"},
};

// A guitar (id 1), a drum track (2) and a keys track (3) with one clip each
// (10, 11, 12); the note item goes into the clip of `where`.
std::string songWithNote(Where where, const char* note) {
    std::string clips;
    // Clip 10 + i goes on track 1 + i. With kOnDrums the note lands in clip 11 on track 2, and
    // clips 10 and 12 get an empty list.
    for (u32 i = 0; i < 3; ++i) {
        // The separator is wrapped in std::string so that the first + joins strings; two plain
        // literals cannot be added. The note is pasted in as it stands, so it must be one complete
        // JSON object.
        clips += std::string(i ? ", " : "") + "{\"id\": " + std::to_string(10 + i) + ", \"track\": " +
                 std::to_string(1 + i) + ", \"length\": 960, \"notes\": [" + (i == u32(where) ? note : "") + "]}";
    }
    // The tuning lists six strings, so 0 to 5 exist and string 6 is the first the guitar lacks,
    // which one of the cases depends on.
    return songOf(R"("tracks": [{"id": 1, "tuning": [64, 59, 55, 50, 45, 40]}, {"id": 2, "kind": "drums"},
        {"id": 3, "kind": "keys"}], "clips": [)" + clips + "]");
}

TEST(SongJsonNotes, BadMembersSkipTheNoteOrThemselves) {
    for (const NoteCase& c : kNoteCases) {
        // Each row loads a song of its own, so the skipped count and the notes of one case cannot
        // leak into the next.
        SongFromJson song(songWithNote(c.where, c.note));
        // A failed load ends the whole test, leaving the later rows unchecked, whereas a wrong
        // result below is only reported and the loop goes on. A bad note must never make the song
        // itself fail.
        ASSERT_EQ(song.result, 0) << c.what;
        const DocContent* clip = song.doc.content(10 + u32(c.where));
        // A clip that is missing or has no notes gives an empty string, the value a row uses for a
        // lost note. Testing the pointer first keeps the count from being read through null.
        std::string got = clip && clip->notes.count ? noteJson(song.doc, clip->notes.items[0]) : "";
        // Both results are checked in one expectation so that a failure prints the input with the
        // expected and actual values of both together.
        EXPECT_TRUE(song.extras.skipped == c.skipped && got == c.written)
            << c.what << "\n  input: " << c.note << "\n  expected skipped " << c.skipped << ", " << c.written
            << "\n  got skipped " << song.extras.skipped << ", " << got;
    }
}

}  // namespace
}  // namespace vx::test
