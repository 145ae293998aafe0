/*
 * Checks the entity rules of a song document: the pitch a string position or grace note gives,
 * which records isRecordValid accepts and the reason it gives for a refusal, and the helpers for
 * bends, verses, ornament rates and harmonics. Most checks are table driven. For records, a row
 * names a base record, baseRecord builds it from the test's EntitySong, the row's edit changes it,
 * and the test hands the result to isRecordValid. Two tests walk the same kRuleCases table, so one
 * new row checks both the verdict and the presence of a reason. The records are judged in memory
 * and are not written into the document.
 */
#include <cstring>

#include "core/model/EntityRules.h"
#include "tests/model/EntityFixture.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

using test::EntitySong;

// --- Pitch of a string position ---------------------------------------------------------

enum Clip { kGuitar, kKeys, kDrums, kChords, kMissing };

// Turns a table's clip choice into a content id. The ids are handed out while the EntitySong is
// built, so the static tables can't hold them. kMissing falls to the default and gives 9999, which
// must stay an id that no content of the fixture has.
u32 clipOf(const EntitySong& s, Clip clip) {
    switch (clip) {
        case kGuitar: return s.guitarClip;
        case kKeys: return s.keysClip;
        case kDrums: return s.drumClip;
        case kChords: return s.chordsClip;
        default: return 9999;
    }
}

// One string position with the two answers expected for it. Both calls get the same content,
// string and fret, so a row shows where they part.
struct PitchCase {
    const char* what;
    Clip clip;
    // Counted from 0. On the guitar, 0 is the string that sounds 64 open and 5 the one that sounds
    // 40; on the drums it is the lane of the kit.
    u8 string;
    // An int, wider than the i8 fret that the fixture's fretted() takes, so rows can ask for frets
    // such as -100. On a drum lane it picks the technique.
    int fret;
    // Expected from pitchFor, which keeps to the neck: frets 0 to 24 on this guitar. -1 means
    // there is no pitch.
    int pitchFor;
    // Expected from soundingPitch, which also takes frets off the neck as long as the pitch stays
    // within 0 to 127. Fret 30 on string 0 gives 64 + 30 = 94 here and -1 from pitchFor.
    int sounding;
};

// The rows sit on both sides of the limits. On string 0, fret 63 gives 64 + 63 = 127 and passes,
// while fret 64 would give 128. On string 5, fret -41 would give 40 - 41 = -1, below the lowest
// pitch. Hi-hat technique 1 gives 46 and 3 gives none, since techniques count from 0 and the lane
// has three.
const PitchCase kPitchCases[] = {
    {"open first string", kGuitar, 0, 0, 64, 64},
    {"last fret of the neck", kGuitar, 0, 24, 88, 88},
    {"fret 30 past a 24-fret neck", kGuitar, 0, 30, -1, 94},
    {"fret -1: one below the open string", kGuitar, 5, -1, -1, 39},
    {"highest pitch through a written fret", kGuitar, 0, 63, -1, 127},
    {"pitch past 127", kGuitar, 0, 64, -1, -1},
    {"written fret past 99", kGuitar, 5, 100, -1, -1},
    {"written fret below -99", kGuitar, 0, -100, -1, -1},
    {"pitch below 0", kGuitar, 5, -41, -1, -1},
    {"string beyond the string count", kGuitar, 6, 0, -1, -1},
    {"hi-hat lane, second technique", kDrums, 2, 1, 46, 46},
    {"hi-hat lane, fret equal to the technique count", kDrums, 2, 3, -1, -1},
    {"drum technique below 0", kDrums, 2, -1, -1, -1},
    {"lane beyond the kit", kDrums, 9, 0, -1, -1},
    {"keys track has no strings", kKeys, 0, 0, -1, -1},
    {"chords track has no strings", kChords, 0, 0, -1, -1},
    {"missing content", kMissing, 0, 0, -1, -1},
};

// Runs the table before touching the capo, because the expected pitches are for a guitar without
// one. The capo checks must stay last: the change lives on in this test's song.
TEST(EntityRules, PitchOfAStringPosition) {
    EntitySong s;
    for (const PitchCase& c : kPitchCases) {
        u32 content = clipOf(s, c.clip);
        EXPECT_EQ(s.doc.pitchFor(content, c.string, c.fret), c.pitchFor)
            << c.what << ": pitchFor(string " << int(c.string) << ", fret " << c.fret << ")";
        EXPECT_EQ(s.doc.soundingPitch(content, c.string, c.fret), c.sounding)
            << c.what << ": soundingPitch(string " << int(c.string) << ", fret " << c.fret << ")";
    }
    // The capo raises every position, and frets count from it.
    s.doc.track(s.guitar)->capo = 2;
    // Open string 0 is 64, and the capo of 2 lifts it to 66.
    EXPECT_EQ(s.doc.pitchFor(s.guitarClip, 0, 0), 66);
    // One fret below the capo: 64 + 2 - 1 = 65. The fret is counted from the capo and not from the
    // nut.
    EXPECT_EQ(s.doc.soundingPitch(s.guitarClip, 0, -1), 65);
}

// Covers both ways a content can lead to no track: the content id is unknown, or the content
// exists but its track does not. gracePitch starts from the same content id, so its table has a
// missing clip too.
TEST(EntityRules, TrackForContentAndGracePitch) {
    EntitySong s;
    EXPECT_EQ(s.doc.trackForContent(s.keysClip), s.doc.track(s.keys));
    EXPECT_EQ(s.doc.trackForContent(9999), nullptr);
    // pushZeroed leaves the track id at 0 and only the content id is set, so the lookup finds the
    // content and then fails on the track.
    s.doc.contents.pushZeroed(1)->id = 5000;  // a content whose track is gone
    EXPECT_EQ(s.doc.trackForContent(5000), nullptr);

    struct Case {
        Clip clip;
        u8 string;
        // Read by the kind of track: a pitch on keys, a fret on the guitar, a technique on a drum
        // lane.
        u8 fretOrPitch;
        int expected;
    };
    // On keys the string must be 0 and the pitch at most 127, so 61 on string 1 and 128 on string
    // 0 both give -1. On the guitar, string 1 sounds 59 open, so fret 2 gives 61. Fret 25 is
    // refused although a plain note may be written past the neck.
    const Case cases[] = {
        {kKeys, 0, 61, 61},     {kKeys, 1, 61, -1},    {kKeys, 0, 128, -1},
        {kGuitar, 1, 2, 61},    {kGuitar, 1, 25, -1},  // graces keep to the neck
        {kDrums, 2, 1, 46},     {kDrums, 2, 3, -1},    {kMissing, 0, 60, -1},
    };
    for (const Case& c : cases) {
        // Zeroed first, so offset, velocity and flags hold no stray values; the row sets just the
        // position.
        GraceNote g = {};
        g.string = c.string;
        g.fretOrPitch = c.fretOrPitch;
        g.length = 60;
        EXPECT_EQ(s.doc.gracePitch(clipOf(s, c.clip), g), c.expected)
            << "clip " << int(c.clip) << " string " << int(c.string) << " fret/pitch " << int(c.fretOrPitch);
    }
}

// --- isRecordValid: one row per rule ----------------------------------------------------------

enum Base { kEmpty, kGuitarNote, kKeysNote, kDrumNote, kChordSymbol, kCcPoint, kProgramPoint };

// Builds the record a row starts from. The bases are meant to pass as they stand, so that a
// refusal comes from the row's edit and not from the base. The chord symbol sits on the guitar
// content, which gives its diagram rows six strings to check against. kEmpty falls to the default.
EntityRecord baseRecord(const EntitySong& s, Base base) {
    switch (base) {
        case kGuitarNote: return test::fretted(s.guitarClip, 0, 0, 3);
        case kKeysNote: return test::keysNote(s.keysClip, 0, 60);
        case kDrumNote: return test::fretted(s.drumClip, 0, 2, 0);
        case kChordSymbol: return test::chordSymbol(s.guitarClip, 0, "Am");
        case kCcPoint: return test::point(s.ccClip, 0, 64);
        case kProgramPoint: return test::point(s.programClip, 0, 5);
        default: return emptyRecord();
    }
}

using Edit = void (*)(const EntitySong&, EntityRecord&);

// One edit of a base record and the verdict it must get. The row is judged alone, on a freshly
// built record.
struct RuleCase {
    const char* what;
    Base base;
    // A plain function pointer, so the lambdas in the table can't capture anything. An edit that
    // needs an id from the fixture takes it from the song it is passed, which is const and so
    // stays the same for the rows that follow.
    Edit edit;
    // The verdict expected from isRecordValid after the edit. EveryRefusalHasAReason does not read
    // it and goes by the verdict returned.
    bool valid;
};

// Fills a fixed-size text field the way a valid record holds it: the text, then zeros to the end.
// A text as long as the field or longer is cut to size and leaves no NUL, which the rows on
// missing terminators rely on. With a size of 23, 22 letters keep one NUL and 23 keep none.
void setText(char* field, u32 size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, std::strlen(text) < size ? std::strlen(text) : size);
}

// Sets the mask bit along with the text, since a part of the record counts only when its bit is
// set. The hyphen is left alone.
void addLyric(EntityRecord& r, const char* text) {
    r.mask |= kMaskLyric;
    setText(r.lyric.text, sizeof r.lyric.text, text);
}

// Appends a modifier with two points, from value 0 at time 0 to the given value at time 1000, the
// last time allowed. The slot is taken from the current count, which then grows, so a second call
// adds a second modifier. Nothing here stops the count at the end of the array; callers add one or
// two.
void addMod(EntityRecord& r, u8 kind, u8 number, i16 value) {
    r.mask |= kMaskNoteMods;
    Modifier& m = r.noteMods.modifiers[r.noteMods.count++];
    m.kind = kind;
    m.number = number;
    m.pointCount = 2;
    m.points[0] = {0, 0};
    m.points[1] = {1000, value};
}

// Uses rate 16, one of the four rates isOrnamentRate accepts, so that the step alone decides
// whether the trill passes.
void addTrill(EntityRecord& r, i8 step) {
    r.mask |= kMaskOrnament;
    r.ornament.trill = 16;
    r.ornament.trillStep = step;
}

// Appends a grace note with a length and velocity that pass. Notes land in the order of the calls,
// and the rule wants their offsets not to go back, so the caller must add the earliest first.
void addGrace(EntityRecord& r, i16 offset, u8 string, u8 fretOrPitch) {
    r.mask |= kMaskGrace;
    GraceNote& g = r.grace.notes[r.grace.count++];
    g.offset = offset;
    g.length = 120;
    g.string = string;
    g.fretOrPitch = fretOrPitch;
    g.velocity = 80;
}

// Sets both fields together because each needs the other: a base fret without a diagram is
// refused, and so is a diagram with base fret 0.
void addDiagram(EntityRecord& r) {
    r.chord.diagram = 1;
    r.chord.baseFret = 1;
}

// Rows are grouped by rule number, and most groups pair values on either side of a limit. To add a
// row, start from a base that passes and break one thing, otherwise a refusal may come from
// another rule and the row proves nothing. The order of rows does not matter, as no row sees
// another's record.
const RuleCase kRuleCases[] = {
    // 1. Mask.
    {"the empty record", kEmpty, [](const EntitySong&, EntityRecord&) {}, true},
    {"a bit above 18", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= 1u << 19; }, false},
    {"NoteClip without NoteBase", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask &= ~kMaskNoteBase; }, false},
    // 2. NoteBase.
    {"start -1", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.start = -1; }, false},
    {"length 0", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.length = 0; }, false},
    {"velocity 0", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.velocity = 0; }, false},
    {"velocity 127", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.velocity = 127; }, true},
    {"velocity 128", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.velocity = 128; }, false},
    {"pitch 127", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.pitch = 127; }, true},
    {"pitch 128", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.pitch = 128; }, false},
    // 3. NoteClip.
    {"a keys note with pitch 60", kKeysNote, [](const EntitySong&, EntityRecord&) {}, true},
    {"a missing content", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.noteClip.contentId = 9999; }, false},
    {"a note on an audio track", kKeysNote,
     [](const EntitySong& s, EntityRecord& r) { r.noteClip.contentId = s.audioClip; }, false},
    {"a note on a chords track", kKeysNote,
     [](const EntitySong& s, EntityRecord& r) { r.noteClip.contentId = s.chordsClip; }, false},
    {"a keys note with StringFret", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskStringFret; },
     false},
    {"a fretted note without StringFret", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) { r.mask &= ~kMaskStringFret; }, false},
    {"a drum note without StringFret", kDrumNote, [](const EntitySong&, EntityRecord& r) { r.mask &= ~kMaskStringFret; },
     false},
    // 4. StringFret.
    {"a fretted note", kGuitarNote, [](const EntitySong&, EntityRecord&) {}, true},
    {"fret 30 on a 24-fret neck", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.fret = 30; }, true},
    {"fret -1", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.fret = -1; }, true},
    {"a fret sounding above 127", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.fret = 64; },
     false},
    {"string 6 of six", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.string = 6; }, false},
    {"a drum technique past the element's", kDrumNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.fret = 3; },
     false},
    {"StringFret without NoteClip", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.mask &= ~kMaskNoteClip; },
     false},
    // 5. Automation points.
    {"a controller point", kCcPoint, [](const EntitySong&, EntityRecord&) {}, true},
    {"value at the lane's maximum", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.value = 127; },
     true},
    {"value one above the lane's maximum", kCcPoint,
     [](const EntitySong&, EntityRecord& r) { r.automationPoint.value = 128; }, false},
    {"value below the lane's minimum", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.value = -1; },
     false},
    {"tick -1", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.tick = -1; }, false},
    {"shape 4", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.shape = 4; }, false},
    {"a curve bent fully down", kCcPoint,
     [](const EntitySong&, EntityRecord& r) {
         // -100 is the lowest bend tried and must pass; the next row goes to 101 at the other end
         // and must not.
         r.automationPoint.shape = kShapeCurve;
         r.automationPoint.bend = -100;
     },
     true},
    {"bend 101", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.bend = 101; }, false},
    {"a trailing byte set", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.reserved[1] = 1; },
     false},
    {"a program change that ramps", kProgramPoint,
     [](const EntitySong&, EntityRecord& r) { r.automationPoint.shape = kShapeLinear; }, false},
    {"a program change that holds", kProgramPoint, [](const EntitySong&, EntityRecord&) {}, true},
    {"a point without PointClip", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.mask = kMaskAutomationPoint; },
     false},
    {"PointClip alone", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.mask = kMaskPointClip; }, false},
    {"a point with NoteBase", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNoteBase; }, false},
    {"a point with Bend", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskBend; }, false},
    {"a point in a missing content", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.pointClip.contentId = 9999; },
     false},
    {"a point whose lane is missing", kCcPoint,
     [](const EntitySong& s, EntityRecord& r) { r.pointClip.contentId = s.orphanClip; }, false},
    // 6. Lyric.
    {"a lyric", kKeysNote, [](const EntitySong&, EntityRecord& r) { addLyric(r, "la"); }, true},
    {"a lyric of 22 bytes", kKeysNote, [](const EntitySong&, EntityRecord& r) { addLyric(r, "abcdefghijklmnopqrstuv"); },
     true},
    {"a lyric of 23 bytes without a NUL", kKeysNote,
     [](const EntitySong&, EntityRecord& r) { addLyric(r, "abcdefghijklmnopqrstuvw"); }, false},
    {"an empty lyric", kKeysNote, [](const EntitySong&, EntityRecord& r) { addLyric(r, ""); }, false},
    {"a byte after the lyric's NUL", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // The NUL of "la" is at index 2, so index 5 lies in the tail that must be zero. The text
         // still reads as "la", yet the record is refused.
         addLyric(r, "la");
         r.lyric.text[5] = 'x';
     },
     false},
    {"lyric hyphen 2", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addLyric(r, "la");
         r.lyric.hyphen = 2;
     },
     false},
    {"a lyric without NoteClip", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addLyric(r, "la");
         r.mask &= ~kMaskNoteClip;
     },
     false},
    // 7. Nudge.
    {"a nudge", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNudge;
         // One nonzero offset is enough to justify the part. The next row has the same mask bit
         // with nothing behind it and is refused.
         r.nudge.dy[3] = -2;
     },
     true},
    {"a nudge of all zeros", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNudge; }, false},
    // 8. Verses.
    {"only verse 3", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // Verses may have gaps: the first two texts stay empty and the record still passes, as
         // long as one verse has text.
         r.mask |= kMaskVerses;
         setText(r.verses.texts[2], 23, "lo");
         r.verses.hyphens[2] = 1;
     },
     true},
    {"every verse empty", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskVerses; }, false},
    {"a hyphen on an empty verse", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskVerses;
         // Gives the first verse a text, so the record is not refused for having none. What
         // remains wrong is the hyphen on the second verse, which is empty.
         setText(r.verses.texts[0], 23, "lo");
         r.verses.hyphens[1] = 1;
     },
     false},
    {"a verse without a NUL", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskVerses;
         setText(r.verses.texts[1], 23, "abcdefghijklmnopqrstuvw");
     },
     false},
    // 9. NoteText.
    {"a text of 31 bytes", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNoteText;
         // 26 letters and 5 digits make 31 bytes, which leaves the last of the 32 for the NUL. The
         // next row adds one digit and fills the field.
         setText(r.noteText.text, 32, "abcdefghijklmnopqrstuvwxyz01234");
     },
     true},
    {"a text of 32 bytes without a NUL", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNoteText;
         setText(r.noteText.text, 32, "abcdefghijklmnopqrstuvwxyz012345");
     },
     false},
    {"an empty text", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNoteText; }, false},
    // 10. Technique.
    {"slap", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskTechnique;
         r.technique.technique = 1;
     },
     true},
    {"technique 3", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskTechnique;
         r.technique.technique = 3;
     },
     false},
    {"a technique's trailing byte", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskTechnique;
         r.technique.technique = 2;
         r.technique.reserved[2] = 1;
     },
     false},
    // 11. Fingering.
    {"finger 5", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskFingering;
         r.fingering.finger = 5;
     },
     true},
    {"finger 6", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskFingering;
         r.fingering.finger = 6;
     },
     false},
    {"hand 4", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskFingering;
         r.fingering.hand = 4;
     },
     false},
    {"a fingering of all zeros", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskFingering; }, false},
    {"a fingering's trailing byte", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskFingering;
         // Keeps the fingering from being all zeros, which is refused by itself, so the row is
         // about the trailing byte.
         r.fingering.pluck = 1;
         r.fingering.reserved = 1;
     },
     false},
    // 12. Notation.
    {"spell 255 (flat)", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNotation;
         // 255 is -1 in an unsigned byte. It has to pass while 2 is refused, so the field can't be
         // checked with a plain upper limit.
         r.notation.spell = 255;
     },
     true},
    {"spell 2", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNotation;
         r.notation.spell = 2;
     },
     false},
    {"staff 4", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskNotation;
         r.notation.staff = 4;
     },
     false},
    {"a notation of all zeros", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNotation; }, false},
    // 13. Chord symbols.
    {"a chord symbol", kChordSymbol, [](const EntitySong&, EntityRecord&) {}, true},
    {"a chord symbol with NoteBase", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNoteBase; },
     false},
    {"Chord without ChordClip", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.mask = kMaskChord; }, false},
    {"a chord in a missing content", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) { r.chordClip.contentId = 9999; }, false},
    {"chord tick -1", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.tick = -1; }, false},
    {"a chord name without a NUL", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) { std::memset(r.chord.name, 'A', sizeof r.chord.name); }, false},
    {"a byte after the chord name's NUL", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.name[20] = 'x'; },
     false},
    {"a chord's trailing byte", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.reserved[0] = 1; }, false},
    {"base fret without a diagram", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.baseFret = 1; },
     false},
    {"diagram 2", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.diagram = 2; }, false},
    {"a diagram on a guitar content", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) {
         addDiagram(r);
         // Six entries for the guitar's six strings. 255 passes although 100 is refused, so it is
         // not taken as a fret number.
         const u8 frets[6] = {0, 1, 2, 2, 0, 255};
         std::memcpy(r.chord.frets, frets, sizeof frets);
     },
     true},
    {"a diagram fretting a seventh string of six", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) {
         addDiagram(r);
         // Index 6 is the seventh string, and this guitar's strings end at index 5.
         r.chord.frets[6] = 1;
     },
     false},
    {"a diagram on a chords track: sixth string", kChordSymbol,
     [](const EntitySong& s, EntityRecord& r) {
         // A chords track has no strings of its own, but its diagrams are held to six: index 5
         // passes here and index 6 is refused in the next row.
         r.chordClip.contentId = s.chordsClip;
         addDiagram(r);
         r.chord.frets[5] = 3;
     },
     true},
    {"a diagram on a chords track: seventh string", kChordSymbol,
     [](const EntitySong& s, EntityRecord& r) {
         r.chordClip.contentId = s.chordsClip;
         addDiagram(r);
         r.chord.frets[6] = 3;
     },
     false},
    {"a diagram on a keys track fretting any string", kChordSymbol,
     [](const EntitySong& s, EntityRecord& r) {
         // Unlike a chords track, a keys track gets no strings for its diagrams, so even the first
         // one may not be fretted.
         r.chordClip.contentId = s.keysClip;
         addDiagram(r);
         r.chord.frets[0] = 1;
     },
     false},
    {"diagram fret 100", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) {
         addDiagram(r);
         r.chord.frets[0] = 100;
     },
     false},
    {"diagram base fret 0", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) {
         addDiagram(r);
         r.chord.baseFret = 0;
     },
     false},
    {"diagram base fret 100", kChordSymbol,
     [](const EntitySong&, EntityRecord& r) {
         addDiagram(r);
         r.chord.baseFret = 100;
     },
     false},
    // 14. NoteMods.
    {"a pitch and a level modifier", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // Kind 0 is pitch, 1 is level and 2 is a controller. 400 is the highest level that
         // passes, as 401 is refused further down.
         addMod(r, 0, 0, -200);
         addMod(r, 1, 0, 400);
     },
     true},
    {"two pitch modifiers", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // A pitch modifier may appear once, even with a different value.
         addMod(r, 0, 0, 100);
         addMod(r, 0, 0, 200);
     },
     false},
    {"controllers 7 and 11", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // Controllers count as the same only when the number matches too. 7 and 11 may stand
         // together, while 7 twice is refused whatever the values.
         addMod(r, 2, 7, 100);
         addMod(r, 2, 11, 100);
     },
     true},
    {"controller 7 twice", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 2, 7, 100);
         addMod(r, 2, 7, 10);
     },
     false},
    {"modifier count 0", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskNoteMods; }, false},
    {"pitch value 2401", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 0, 0, 2401); }, false},
    {"level value 401", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 1, 0, 401); }, false},
    {"controller value 128", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 2, 1, 128); }, false},
    {"controller 128", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 2, 128, 1); }, false},
    {"kind 4", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 4, 0, 1); }, false},
    {"a number on a pitch modifier", kKeysNote, [](const EntitySong&, EntityRecord& r) { addMod(r, 0, 1, 1); }, false},
    {"whammy on a pitch modifier", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, -100);
         // The helper leaves the flags alone, so they are set on the stored modifier afterwards.
         // The same flag on a level modifier is refused in the next row.
         r.noteMods.modifiers[0].flags = 1;
     },
     true},
    {"whammy on a level modifier", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 1, 0, 100);
         r.noteMods.modifiers[0].flags = 1;
     },
     false},
    {"modifier time going back", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, 100);
         // Both times are within 0 to 1000, so the step back from 1000 to 999 is what gets the
         // record refused.
         r.noteMods.modifiers[0].points[0].time = 1000;
         r.noteMods.modifiers[0].points[1].time = 999;
     },
     false},
    {"modifier time 1001", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, 100);
         r.noteMods.modifiers[0].points[1].time = 1001;
     },
     false},
    {"a point past the point count", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, 100);
         // The modifier has two points, so index 4 is unused. Unused slots must stay zero, and the
         // same holds for modifiers and grace notes past their counts.
         r.noteMods.modifiers[0].points[4].value = 1;
     },
     false},
    {"a modifier past the count", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, 100);
         r.noteMods.modifiers[2].kind = 1;
     },
     false},
    {"point count 7", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addMod(r, 0, 0, 100);
         r.noteMods.modifiers[0].pointCount = 7;
     },
     false},
    // 15. Ornament.
    {"a trill", kKeysNote, [](const EntitySong&, EntityRecord& r) { addTrill(r, 2); }, true},
    {"a trill of step 24 on pitch 110", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         // The trill's upper note would be 110 + 24 = 134, above 127.
         r.noteBase.pitch = 110;
         addTrill(r, 24);
     },
     false},
    {"a trill of step 0", kKeysNote, [](const EntitySong&, EntityRecord& r) { addTrill(r, 0); }, false},
    {"a trill of step -25", kKeysNote, [](const EntitySong&, EntityRecord& r) { addTrill(r, -25); }, false},
    {"a trill at rate 12", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         addTrill(r, 2);
         // Must come after addTrill, which sets the rate to 16.
         r.ornament.trill = 12;
     },
     false},
    {"a trill step without a trill", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         // A valid tremolo gives the ornament something to hold, so the refusal is about the step
         // that has no trill.
         r.ornament.tremolo = 32;
         r.ornament.trillStep = 2;
     },
     false},
    {"a trill measured from the sounding pitch", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         // On string 0 the note sounds 64 + 60 = 124, and a step of 4 leads to 128, which is too
         // high. Measured from the pitch byte it would be 0 + 4 = 4 and would pass, so the row
         // fails if the check reads the wrong pitch.
         r.stringFret.fret = 60;  // sounds 124; the pitch byte says 0
         addTrill(r, 4);
     },
     false},
    {"an ornament of all zeros", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskOrnament; }, false},
    {"tremolo at rate 12", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.tremolo = 12;
     },
     false},
    {"a strum over 3840 ticks", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.strum = 1;
         // 3840 is the longest span allowed; the next row has one tick more and is refused.
         r.ornament.strumSpan = 3840;
     },
     true},
    {"a strum over 3841 ticks", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.strum = 2;
         r.ornament.strumSpan = 3841;
     },
     false},
    {"a strum without a span", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.strum = 3;
     },
     false},
    {"a span without a strum", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         // Makes the ornament more than an empty one, so the span standing without a strum is the
         // point of the row.
         r.ornament.rasgueado = 1;
         r.ornament.strumSpan = 10;
     },
     false},
    {"strum 5", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.strum = 5;
         r.ornament.strumSpan = 10;
     },
     false},
    {"rasgueado 19", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.rasgueado = 19;
     },
     false},
    {"an ornament's trailing byte", kKeysNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.tremolo = 8;
         r.ornament.reserved = 1;
     },
     false},
    {"a drum roll (tremolo)", kDrumNote,
     [](const EntitySong&, EntityRecord& r) {
         // Tremolo is the ornament a drum note may have. The three rows after this one refuse a
         // trill, a strum and a rasgueado on the same note.
         r.mask |= kMaskOrnament;
         r.ornament.tremolo = 32;
     },
     true},
    {"a drum trill", kDrumNote, [](const EntitySong&, EntityRecord& r) { addTrill(r, 1); }, false},
    {"a drum strum", kDrumNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.strum = 1;
         r.ornament.strumSpan = 10;
     },
     false},
    {"a drum rasgueado", kDrumNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskOrnament;
         r.ornament.rasgueado = 1;
     },
     false},
    // 16. Grace notes.
    {"two grace notes", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         // The offsets are negative and rise towards the note: -240, then -120. The row that swaps
         // them is refused.
         addGrace(r, -240, 1, 2);
         addGrace(r, -120, 1, 3);
     },
     true},
    {"grace count 0", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskGrace; }, false},
    {"grace count 9", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         // Overwrites the count and adds no notes, because addGrace has no limit of its own and
         // would keep writing at the next index.
         r.grace.count = 9;
     },
     false},
    {"grace offsets going back", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -120, 1, 2);
         addGrace(r, -240, 1, 3);
     },
     false},
    {"grace offset -1921", kGuitarNote, [](const EntitySong&, EntityRecord& r) { addGrace(r, -1921, 1, 2); }, false},
    {"grace length 0", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         r.grace.notes[0].length = 0;
     },
     false},
    {"grace length 1921", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         r.grace.notes[0].length = 1921;
     },
     false},
    {"grace velocity 128", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         r.grace.notes[0].velocity = 128;
     },
     false},
    {"grace flags 8", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         r.grace.notes[0].flags = 8;
     },
     false},
    {"a grace past the neck", kGuitarNote, [](const EntitySong&, EntityRecord& r) { addGrace(r, -240, 1, 25); }, false},
    {"a keys grace on string 1", kKeysNote, [](const EntitySong&, EntityRecord& r) { addGrace(r, -240, 1, 59); },
     false},
    {"a keys grace", kKeysNote, [](const EntitySong&, EntityRecord& r) { addGrace(r, -240, 0, 59); }, true},
    {"a drum grace on the hi-hat's open stroke", kDrumNote,
     [](const EntitySong&, EntityRecord& r) { addGrace(r, -60, 2, 1); }, true},
    {"a grace past the count", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         // One note was added, so index 3 is beyond the count, and a single nonzero byte there is
         // enough for a refusal.
         r.grace.notes[3].velocity = 1;
     },
     false},
    {"grace reserved byte", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         addGrace(r, -240, 1, 2);
         r.grace.reserved[0] = 1;
     },
     false},
    // 17. Bend and Articulations carry no bounds here.
    {"a bend and articulations of any bytes", kGuitarNote,
     [](const EntitySong&, EntityRecord& r) {
         r.mask |= kMaskBend | kMaskArticulations;
         // 200 and the full set of flag bits pass on purpose: isRecordValid does not look at the
         // values inside these two parts. Code that reads them can't take a valid record as proof
         // that the count is in range.
         r.bend.count = 200;
         r.articulations.flags = 0xFFFFFFFFu;
     },
     true},
};

// Compares the verdict for each row on a new record. Expectations do not stop the loop, so one run
// reports all the failing rows, with the mask after the edit.
TEST(EntityRules, IsRecordValidRuleByRule) {
    EntitySong s;
    for (const RuleCase& c : kRuleCases) {
        EntityRecord r = baseRecord(s, c.base);
        c.edit(s, r);
        EXPECT_EQ(s.doc.isRecordValid(r), c.valid) << c.what << " (mask 0x" << std::hex << r.mask << ")";
    }
}

// Every refusal says why; a record that passes leaves the reason alone.
TEST(EntityRules, EveryRefusalHasAReason) {
    EntitySong s;
    for (const RuleCase& c : kRuleCases) {
        EntityRecord r = baseRecord(s, c.base);
        c.edit(s, r);
        // A marker that shows whether the reason was written. It has 9 characters, so a refusal
        // that left it in place would also fail the length check below, which wants more than 10.
        const char* why = "untouched";
        bool valid = s.doc.isRecordValid(r, &why);
        // Guards strlen and the string comparison below against a null reason. Unlike the
        // expectations, it ends the test at the first row that fails.
        ASSERT_NE(why, nullptr) << c.what;
        if (valid) {
            EXPECT_STREQ(why, "untouched") << c.what;
        } else {
            EXPECT_GT(std::strlen(why), 10u) << c.what;
        }
    }
}

// Like RuleCase, but for refusals whose exact wording is checked. It has no verdict field because
// all rows must be refused.
struct ReasonCase {
    const char* what;
    Base base;
    Edit edit;
    const char* reason;
};

// The texts must match isRecordValid letter by letter, so a change of wording there has to be made
// here as well. In the third row the fret is 120, past the highest written fret of 99, and 64 +
// 120 = 184 is no pitch either.
const ReasonCase kReasonCases[] = {
    {"note of no length", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.noteBase.length = 0; },
     "a note lasts at least a tick"},
    {"string on a keys note", kKeysNote, [](const EntitySong&, EntityRecord& r) { r.mask |= kMaskStringFret; },
     "a note on a keys track has no string"},
    {"fret past every written fret", kGuitarNote, [](const EntitySong&, EntityRecord& r) { r.stringFret.fret = 120; },
     "the note's string and fret must give a pitch on its track"},
    {"chord symbol before its clip", kChordSymbol, [](const EntitySong&, EntityRecord& r) { r.chord.tick = -1; },
     "a chord symbol may not stand before its clip"},
    {"point above its lane's range", kCcPoint, [](const EntitySong&, EntityRecord& r) { r.automationPoint.value = 1000; },
     "an automation point's value must lie in its lane's range"},
};

TEST(EntityRules, ReasonsByText) {
    EntitySong s;
    for (const ReasonCase& c : kReasonCases) {
        EntityRecord r = baseRecord(s, c.base);
        c.edit(s, r);
        // Starts as null, so a refusal without a reason shows up as "(none)" in the failure
        // message.
        const char* why = nullptr;
        EXPECT_FALSE(s.doc.isRecordValid(r, &why)) << c.what;
        EXPECT_STREQ(why ? why : "(none)", c.reason) << c.what;
    }
}

// --- Record helpers ----------------------------------------------------------------------------

TEST(EntityRules, SameBendIgnoresPointsPastTheCount) {
    Bend a = {};
    a.count = 2;
    a.points[0] = {0, 0};
    a.points[1] = {500, 200};
    Bend b = a;
    // The count is 2, so index 2 is leftover data, and two bends that differ just there are the
    // same.
    b.points[2] = {900, 100};  // past the count
    EXPECT_TRUE(sameBend(a, b));
    b.points[1].value = 100;
    EXPECT_FALSE(sameBend(a, b));
    // Starts again from a copy, so the count is the one difference in the last check. All the
    // points are equal, and the bends still must not match.
    b = a;
    b.count = 3;
    EXPECT_FALSE(sameBend(a, b));
}

// Verse 0 is the lyric, and verses from 1 up are the entries of the verses part, shifted by one:
// verse 2 reads texts[1]. A verse that is absent or empty gives null.
TEST(EntityRules, VerseText) {
    EntityRecord r = emptyRecord();
    // Starts as true so that the first check proves the flag is cleared even when there is no text
    // to return.
    bool hyphen = true;
    EXPECT_EQ(verseText(r, 0, &hyphen), nullptr);
    EXPECT_FALSE(hyphen);

    r.mask = kMaskLyric | kMaskVerses;
    std::strcpy(r.lyric.text, "la");
    r.lyric.hyphen = 1;
    // Fills the second entry and leaves the first empty, which gives the test an empty verse 1
    // next to a verse 2 with text.
    std::strcpy(r.verses.texts[1], "lo");
    r.verses.hyphens[1] = 1;

    const char* text = verseText(r, 0, &hyphen);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "la");
    EXPECT_TRUE(hyphen);
    EXPECT_EQ(verseText(r, 1, &hyphen), nullptr);  // an empty verse
    EXPECT_FALSE(hyphen);
    // The hyphen pointer may be null when the caller wants the text alone.
    text = verseText(r, 2, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "lo");
    // A number past the stored verses gives null as well, so callers need not check the range
    // first.
    EXPECT_EQ(verseText(r, 5, &hyphen), nullptr);
}

// Holds the rate check to the whole range 0 to 128, then checks the two harmonic lookups, which
// run in opposite directions: from a fret to its interval and from an interval back to a fret.
TEST(EntityRules, RatesAndHarmonics) {
    for (u32 rate = 0; rate <= 128; ++rate)
        EXPECT_EQ(isOrnamentRate(rate), rate == 8 || rate == 16 || rate == 32 || rate == 64) << "rate " << rate;

    // fret -> interval for every fret with a natural harmonic; the rest give 0.
    const u32 kHarmonics[][2] = {{3, 31}, {4, 28}, {5, 24}, {7, 19}, {9, 28},
                                 {12, 12}, {16, 28}, {17, 19}, {19, 19}, {24, 24}};
    // Goes past the last listed fret, 24, so the frets without a harmonic are checked too: they
    // must give 0, as fret 6 does.
    for (u32 fret = 0; fret <= 40; ++fret) {
        u32 expected = 0;
        for (const auto& h : kHarmonics)
            if (h[0] == fret) expected = h[1];
        EXPECT_EQ(harmonicInterval(fret), expected) << "fret " << fret;
    }
    // The largest u32 must give 0 as well, which a table lookup without a range check could not
    // promise.
    EXPECT_EQ(harmonicInterval(0xFFFFFFFFu), 0u);

    // Several frets can give one interval, and the way back picks the lowest: 28 comes from frets
    // 4, 9 and 16 and returns 4, and 19 comes from 7, 17 and 19 and returns 7. Intervals that no
    // fret gives, such as 7 and 36, return 0.
    const u32 kFrets[][2] = {{12, 12}, {19, 7}, {24, 5}, {28, 4}, {31, 3}, {0, 0}, {7, 0}, {36, 0}};
    for (const auto& f : kFrets) EXPECT_EQ(harmonicFretForInterval(f[0]), f[1]) << "interval " << f[0];
}

}  // namespace
}  // namespace vx
