// The players of styles 26 to 31: which voice a string track takes, the
// drone's clash rule, the picking strings by meter, sparse bells, and the
// parts that have nothing to play.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "core/smart/SmartTables.h"
#include "tests/smart/SmartSong.h"

namespace vx {
namespace {

using test::SmartSong;

// Ticks in one 4/4 bar, four quarters of 960. It fits only songs left in 4/4, so the meter test
// asks the document for its bar length instead.
constexpr i64 kBar = 3840;

// Adds a keys track beyond the fixture's own, so that a test can choose the name and program a
// part is played with. The row is written before the voice is added, because addVoice is given the
// id of a track that must already be in the document. The last two arguments are 0 here, where the
// fixture's own keys track passes 48 and 72.
u32 keysTrack(SmartSong& s, const char* name, u32 program) {
    Track t = s.doc.makeKeysTrack(name, program, 0, 0);
    s.doc.writeRow(kTableTracks, t.id, &t, nullptr, nullptr, 0xFFFFFFFFu);
    s.doc.addVoice(t.id);
    return t.id;
}

// Runs the two steps behind a Smart part: the song's chords are gathered first, then the part is
// turned into notes against them. The chords are read afresh on each call, so a chart written
// between two calls changes the second result. Nothing is written back here; the caller gets its
// own list of notes.
std::vector<SmartNote> realise(SmartSong& s, const SmartPart& part) {
    Array<SongChord> chords;
    chords.init(nullptr);
    Array<SmartNote> notes;
    notes.init(nullptr);
    smartChords(s.doc, &chords);
    realizeSmart(s.doc, part, chords, &notes);
    // The notes are copied out before release, since the vector must outlive the array it was
    // filled from. Both arrays are set up and released by hand, so an early return added above the
    // releases would skip them.
    std::vector<SmartNote> out(notes.begin(), notes.end());
    notes.release();
    chords.release();
    return out;
}

// Gives access to the stored row itself, so an assignment such as row(s, id).density = 1 is what
// the next realise reads. The lookup result is dereferenced unchecked, so the id must be one that
// part() returned for this song. The tests look the row up again at each use instead of keeping
// the reference.
SmartPart& row(SmartSong& s, u32 id) { return *s.doc.smartPart(id); }

// Pitch classes sounding anywhere in the bar.
std::set<int> classesIn(const std::vector<SmartNote>& notes, u32 bar) {
    std::set<int> out;
    // Counts a note by overlap, not by onset, with both ends of the bar exclusive for touching
    // notes. Bar 1 runs from 3840 to 7680: a note from 0 with length 7680 counts in bars 0 and 1,
    // while one from 0 with length 3840 stops on the bar line and counts in bar 0 only.
    for (const SmartNote& n : notes)
        if (n.start < (bar + 1) * kBar && n.start + n.length > bar * kBar) out.insert(n.pitch % 12);
    return out;
}

// Separates the two reasons for an empty result. The keys part is tried before any chord exists,
// and the drum part only after the chart is written, so missing chords can't explain its silence.
// The last check plays the same keys row again and expects notes, which shows that the row itself
// was playable.
TEST(SmartPlayers, NothingToPlay) {
    SmartSong s;
    u32 drums = s.part(s.drums, kStyleFingerpicking, 0, 0);
    u32 keys = s.part(s.keys, kStyleAmbient, 0, 4 * kBar);
    EXPECT_TRUE(realise(s, row(s, keys)).empty()) << "no chords";
    s.chart(0, "C | F");
    EXPECT_TRUE(realise(s, row(s, drums)).empty()) << "a drum track";
    EXPECT_FALSE(realise(s, row(s, keys)).empty());
}

// Gives four string tracks the same chord and style and checks that they share out its tones. The
// tracks stay in the song from one case to the next, so each later part is realised with the
// earlier ones present.
TEST(SmartPlayers, StringSectionVoices) {
    SmartSong s;
    s.chart(0, "C | C");
    struct Case {
        const char* name;
        u32 program;
    };
    // Both violins use program 40 yet must end up on different tones, so the program alone can't
    // decide the voice. The programs are zero-based General MIDI numbers.
    const Case cases[] = {{"Violin", 40}, {"Violin II", 40}, {"Viola", 41}, {"Cello", 42}};
    int first[4];
    for (u32 i = 0; i < 4; ++i) {
        u32 id = s.part(keysTrack(s, cases[i].name, cases[i].program), kStyleStringSection, 0, 2 * kBar);
        row(s, id).complexity = 2;
        row(s, id).density = 1;
        std::vector<SmartNote> notes = realise(s, row(s, id));
        // The size is asserted, not just expected, because the next lines read notes[0]. A failure
        // leaves the test at once, so the checks after the loop never see an unfilled entry of
        // first.
        ASSERT_EQ(notes.size(), 1u) << cases[i].name << ": one voice held over the chord";
        first[i] = notes[0].pitch;
        EXPECT_EQ(notes[0].length, 2 * kBar) << "tied across the bar";
    }
    EXPECT_EQ(first[3] % 12, 0) << "the cello takes the bass";
    // Three pitches fold into a set, so it can equal C, E and G (0, 4, 7) only if each upper part
    // takes a different tone. Two parts on the same tone would leave two entries and fail. Which
    // part has which tone is not checked.
    std::set<int> upper = {first[0] % 12, first[1] % 12, first[2] % 12};
    EXPECT_EQ(upper, (std::set<int>{0, 4, 7})) << "soprano, alto and tenor are the triad's three tones";
}

// A drone on A and E (pitch classes 9 and 4) meets an F chord, made of F, A and C (5, 9, 0). E
// lies a semitone below F and has to stop, while A belongs to both chords and may go on. When Am
// returns in bar 2, both tones must be heard again.
TEST(SmartPlayers, DroneLeavesTheFifthOutOnAClash) {
    SmartSong s;
    s.key(0, 0, true);  // A minor
    s.chart(0, "Am | F | Am");
    u32 id = s.part(s.keys, kStyleDrone, 0, 0);
    row(s, id).complexity = 2;
    row(s, id).density = 1;
    std::vector<SmartNote> notes = realise(s, row(s, id));
    EXPECT_EQ(classesIn(notes, 0), (std::set<int>{9, 4}));
    std::set<int> overF;
    // Collects onsets only, unlike classesIn, which also sees notes held over. Together the two
    // checks prove the hold: A sounds in bar 1 although no note starts between 3840 and 7680, so
    // it must have begun in bar 0.
    for (const SmartNote& n : notes)
        if (n.start >= kBar && n.start < 2 * kBar) overF.insert(n.pitch % 12);
    EXPECT_EQ(overF, (std::set<int>{})) << "the A holds on; nothing new starts over F";
    EXPECT_EQ(classesIn(notes, 1), (std::set<int>{9})) << "over F only the A sounds";
    EXPECT_EQ(classesIn(notes, 2), (std::set<int>{9, 4}));
}

// Reads the rhythm back from the realised notes and compares it with the picking string for each
// meter. One character lasts an eighth, 480 ticks: in "T-iF-m" the letters stand at 0, 2, 3 and 5,
// which gives onsets 0, 960, 1440 and 2400. A dash starts nothing.
TEST(SmartPlayers, PickingStringsFollowTheMeter) {
    struct Case {
        u8 numerator, denominator;
        std::vector<i64> onsets;  // in the bar, for density 2
    };
    const Case cases[] = {
        {4, 4, {0, 960, 1920, 2880}},  // "T-i-m-a-"
        {3, 4, {0, 960, 1920}},        // "T-i-m-"
        {6, 8, {0, 960, 1440, 2400}},  // "T-iF-m"
    };
    for (const Case& c : cases) {
        // Each case needs a new song, since the meter is set from bar 0 and the chart is then laid
        // out over it.
        SmartSong s;
        ASSERT_TRUE(s.doc.meter.set(0, c.numerator, c.denominator, false));
        s.chart(0, "C | C | C");
        u32 id = s.part(s.guitar, kStyleFingerpicking, 0, 0);
        row(s, id).density = 2;
        row(s, id).complexity = 2;
        // The bar length comes from the meter just set: 3840 ticks in 4/4 and 2880 in both 3/4 and
        // 6/8. The bar examined is the middle one of three, with a chord bar on either side.
        i64 bar = s.doc.meter.barLength(1);
        // A set keeps each onset once, so strings plucked together count as a single onset. The
        // bar's start is subtracted to make the values comparable with the table above.
        std::set<i64> got;
        for (const SmartNote& n : realise(s, row(s, id)))
            if (n.start >= bar && n.start < 2 * bar) got.insert(n.start - bar);
        // The casts make the message show numbers; a u8 would be streamed as a character.
        EXPECT_EQ(got, std::set<i64>(c.onsets.begin(), c.onsets.end())) << int(c.numerator) << "/" << int(c.denominator);
    }
}

// At density 1 the bells must strike in bars 0, 2 and 4 of six, although the chord changes in each
// bar. The chords of bars 1, 3 and 5 therefore bring no new note.
TEST(SmartPlayers, SparseBellsRingEverySecondBar) {
    SmartSong s;
    s.chart(0, "C | F | G | C | Am | F");
    u32 id = s.part(keysTrack(s, "Glockenspiel", 9), kStyleAmbient, 0, 0);
    row(s, id).density = 1;
    std::set<i64> bars;
    std::vector<SmartNote> notes = realise(s, row(s, id));
    // Integer division gives the bar in which a note starts, so a bell that rings on into the next
    // bar doesn't add that bar to the set.
    for (const SmartNote& n : notes) bars.insert(n.start / kBar);
    EXPECT_EQ(bars, (std::set<i64>{0, 2, 4}));
    int low = 0, high = 0;
    // The limits are asked for from the track the row points to, and the test stops if there are
    // none, since low and high would then still be 0. Both ends of the range are allowed pitches.
    ASSERT_TRUE(smartInstrumentRange(*s.doc.track(row(s, id).track), &low, &high));
    for (const SmartNote& n : notes) {
        EXPECT_GE(n.pitch, low);
        EXPECT_LE(n.pitch, high);
    }
}

}  // namespace
}  // namespace vx
