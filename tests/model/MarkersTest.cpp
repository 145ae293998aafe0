/*
 * Tests the bounded names of markers and clips, the lookups of sections, keys, recording lanes and
 * instances in a Document, and the text of key names. The name tests fill their targets with a
 * nonzero pattern first, so a byte that was never written shows. The lookup tests mostly push rows
 * straight into the document's arrays and compare the returned pointers with the elements
 * themselves.
 */
#include <cstring>
#include <string>

#include "core/app/NoteNames.h"
#include "core/model/Document.h"
#include "core/model/Markers.h"
#include "tests/support/TestSupport.h"

namespace vx {
namespace {

// Checks the bytes from the terminator to the end of the field. An empty range counts as zero.
bool zeroFrom(const char* field, size_t from, size_t size) {
    for (size_t i = from; i < size; ++i)
        if (field[i]) return false;
    return true;
}

// --- Bounded names ----------------------------------------------------------------------

TEST(BoundedNames, CutWithoutSplittingACharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::string want;
    };
    // The fields hold 47 bytes and a terminator. After 46 letters a two-byte character would end
    // at byte 48, so it is dropped whole and the result is 46 long; after 45 letters it ends at 47
    // and stays.
    const std::string a46(46, 'a');
    const Case cases[] = {
        {"47 bytes stay whole", std::string(47, 'x'), std::string(47, 'x')},
        {"48 bytes are cut to 47", std::string(48, 'x'), std::string(47, 'x')},
        {"a character across the limit goes", a46 + "\xC3\xA9" + "z", a46},
        {"a character ending at the limit stays", std::string(45, 'a') + "\xC3\xA9" + "zz", std::string(45, 'a') + "\xC3\xA9"},
        {"a four-byte character across the limit", std::string(44, 'a') + "\xF0\x9F\x8E\xB8", std::string(44, 'a')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        Marker m;
        // With this pattern in place, zeroes after the name can only come from the setter.
        std::memset(&m, 0x55, sizeof m);
        setMarkerName(&m, c.text.c_str());
        EXPECT_EQ(std::string(m.name), c.want) << c.what;
        EXPECT_TRUE(zeroFrom(m.name, c.want.size(), sizeof m.name)) << c.what;
        setMarkerCue(&m, c.text.c_str());
        EXPECT_EQ(std::string(m.cue), c.want) << c.what;
        EXPECT_TRUE(zeroFrom(m.cue, c.want.size(), sizeof m.cue)) << c.what;
    }

    Marker m;
    std::memset(&m, 0x55, sizeof m);
    // A null name clears the field, just as an empty one does.
    setMarkerName(&m, nullptr);
    EXPECT_TRUE(zeroFrom(m.name, 0, sizeof m.name));

    // A character longer than the whole field leaves it empty.
    char field[3];
    // The sharp sign takes three bytes in UTF-8, while this field has room for two and the
    // terminator.
    copyBoundedName(field, sizeof field, "\xE2\x99\xAF");
    EXPECT_TRUE(zeroFrom(field, 0, sizeof field));
}

TEST(BoundedNames, ClipNamesHold31Bytes) {
    ClipContent content;
    std::memset(&content, 0x55, sizeof content);
    setClipName(content.name, std::string(40, 'c').c_str());
    EXPECT_EQ(std::string(content.name), std::string(31, 'c'));
    EXPECT_EQ(content.name[31], 0);
    // The shorter name must also wipe the rest of the 31 letters left by the first call.
    setClipName(content.name, "Intro");
    EXPECT_STREQ(content.name, "Intro");
    EXPECT_TRUE(zeroFrom(content.name, 5, sizeof content.name));
}

// --- Sections and keys --------------------------------------------------------------------

struct Song {
    Document doc;
    Song() { doc.init(nullptr); }
    ~Song() { doc.destroy(); }
};

TEST(DocumentMarkers, SectionAtATick) {
    Song s;
    // A section runs from its own tick up to the next marker's, so 3839 still belongs to the first
    // and 3840 to the second. The last one has no end, and a tick before the first marker finds
    // none.
    static const i64 kTicks[] = {0, 3840, 7680};
    for (u32 k = 0; k < 3; ++k) {
        Marker m = {};
        m.id = 10 + k;
        m.tick = kTicks[k];
        setMarkerName(&m, "Part");
        s.doc.markers.push(m);
    }
    struct Case {
        i64 tick;
        u32 id;  // 0: none
    };
    static const Case kCases[] = {{-1, 0}, {0, 10}, {3839, 10}, {3840, 11}, {7679, 11}, {7680, 12}, {1 << 30, 12}};
    for (const Case& c : kCases) {
        const Marker* got = s.doc.sectionAt(c.tick);
        EXPECT_EQ(got ? got->id : 0u, c.id) << "tick " << c.tick;
    }
    // The lookup goes by id and not by position: id 11 sits at index 1.
    EXPECT_EQ(s.doc.marker(11), &s.doc.markers[1]);
    EXPECT_EQ(s.doc.marker(13), nullptr);
}

TEST(DocumentMarkers, KeysAtBars) {
    Song s;
    KeyEvent first = {0, 2, 0, {}};
    KeyEvent later = {8, -3, 1, {}};
    s.doc.keys.push(first);
    s.doc.keys.push(later);
    // keyAt gives the key in force, the last one at or before the bar, while keyAtBar wants a
    // change on exactly that bar. Bar 5 therefore has a key but no key change.
    EXPECT_EQ(s.doc.keyAt(5), &s.doc.keys[0]);
    EXPECT_EQ(s.doc.keyAt(8), &s.doc.keys[1]);
    EXPECT_EQ(s.doc.keyAtBar(5), nullptr);
    EXPECT_EQ(s.doc.keyAtBar(8), &s.doc.keys[1]);

    Song late;
    late.doc.keys.push(later);
    // Before the first key event there is no key, and the later one is not used in its place.
    EXPECT_EQ(late.doc.keyAt(7), nullptr);
}

TEST(DocumentMarkers, RecordingLanesAndInstancesById) {
    Song s;
    MediaTrack lane = {};
    lane.id = 4;
    s.doc.mediaTracks.push(lane);
    EXPECT_EQ(s.doc.mediaTrack(4), &s.doc.mediaTracks[0]);
    EXPECT_EQ(s.doc.mediaTrack(5), nullptr);
    u32 track = s.doc.addTrack("Guitar", kTuningStandard);
    u32 voice = s.doc.addVoice(track);
    u32 content = s.doc.addClipContent(track, 960);
    u32 instance = s.doc.addClipInstance(voice, content, 0);
    EXPECT_EQ(s.doc.instance(instance), &s.doc.instances[0]);
    // A content id must not be taken for the id of the instance that places it.
    EXPECT_EQ(s.doc.instance(content), nullptr);
}

// --- Key names ---------------------------------------------------------------------------------

TEST(KeyName, EnglishNames) {
    // The preference lives outside this test, so it is set back to 0 at the end for the tests that
    // follow.
    setNoteNamesPreference(kNoteNamesEnglish, false);
    struct Case {
        int fifths;
        bool minor;
        const char* want;
    };
    // Fifths run from -7 to 7, and a minor key takes the name of the relative minor: 3 is A major
    // or F sharp minor. Beyond that range, as with 9 and -8, the name falls back to that of 0
    // fifths.
    static const Case kCases[] = {
        {0, false, "C"},        {0, true, "Am"},      {6, false, "F♯"},     {-2, false, "B♭"},
        {7, true, "A♯m"},       {7, false, "C♯"},     {-7, false, "C♭"},    {-7, true, "A♭m"},
        {-6, false, "G♭"},      {1, true, "Em"},      {9, false, "C"},      {-8, true, "Am"},
        {3, true, "F♯m"},       {5, false, "B"},      {4, true, "C♯m"},
    };
    for (const Case& c : kCases) {
        char out[16];
        std::memset(out, 0x55, sizeof out);
        u32 n = keyName(c.fifths, c.minor, out, sizeof out);
        EXPECT_STREQ(out, c.want) << "fifths " << c.fifths << (c.minor ? " minor" : " major");
        // The length counts bytes, not characters: a sharp or flat sign is three bytes, so F sharp
        // major gives 4.
        EXPECT_EQ(n, std::strlen(c.want)) << "fifths " << c.fifths;
    }
    setNoteNamesPreference(0, false);
}

TEST(KeyName, ASmallBufferKeepsTheTonic) {
    setNoteNamesPreference(kNoteNamesEnglish, false);
    char out[3];
    // Three bytes hold both letters and the terminator. With two, the minor mark is dropped and
    // the tonic stays.
    EXPECT_EQ(keyName(0, true, out, 3), 2u);
    EXPECT_STREQ(out, "Am");
    EXPECT_EQ(keyName(0, true, out, 2), 1u);
    EXPECT_STREQ(out, "A");
    // A size of 0 leaves no room even for a terminator, and the length returned is 0.
    EXPECT_EQ(keyName(0, true, out, 0), 0u);
    setNoteNamesPreference(0, false);
}

}  // namespace
}  // namespace vx
