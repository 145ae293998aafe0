// Note selection: ranges, beats, every member of the select object, the notes
// of an empty pick, and the refusals.
#include "core/agent/ops/Selection.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/agent/SmallSong.h"
#include "core/agent/text/MusicWords.h"
#include "core/smart/SmartOps.h"

namespace vx {
namespace {

using test::kBarTicks;
using test::SmallSong;

// A plain one-argument reader for note names, so that the test can choose between it and
// numberValue when it calls parseBounds.
i32 pitchOf(const char* text) { return parsePitch(text); }

// Bounds come back inclusive, so a strict comparison moves by one: C5 is 72, "above C5" gives
// 73-127 and ">=C5" gives 72-127. An open upper end runs to 127. Reversed ends are put in order
// ("G5-C4" is 60-79), and the hyphen of a negative octave is no range sign: "C-1-C0" reads as
// 0-12. A bare "60" is refused as a pitch but is a fine end of a velocity range.
TEST(Selection, Bounds) {
    struct Case {
        const char* text;
        bool pitch;
        i32 low, high;  // low -1: refused
    } cases[] = {
        {"above C5", true, 73, 127}, {">=C5", true, 72, 127},     {"> C5", true, 73, 127},
        {"over >= C5", true, 72, 127}, {"below E2", true, 0, 39},  {"under <= E2", true, 0, 40},
        {"C4-G5", true, 60, 79},     {"G5-C4", true, 60, 79},     {"C5", true, 72, 72},
        {"  C5+ ", true, 72, 127},   {"C-1-C0", true, 0, 12},     {"60", true, -1, 0},
        {"Above C5", true, -1, 0},   {"", true, -1, 0},           {">90", false, 91, 127},
        {"<60", false, 1, 59},       {"60-90", false, 60, 90},    {"90+", false, 90, 127},
        {"below 0", false, 1, -1},   {"99999999999", false, -1, 0}, {"-5", false, -1, 0},
    };
    for (const Case& c : cases) {
        // Neither -7 occurs in the table, so a parse that succeeds without filling in the bounds
        // shows up.
        Bounds b{-7, -7};
        // The third argument is the lowest value an open range reaches, 0 for pitches and 1 for
        // velocities: "<60" becomes 1-59. "below 0" still parses, but into the range 1 to -1,
        // which holds nothing.
        bool ok = parseBounds(c.text, c.pitch ? pitchOf : numberValue, c.pitch ? 0 : 1, &b);
        EXPECT_EQ(ok, c.low != -1) << c.text;
        // After a refusal the bounds are not looked at; the table's high is just filler there.
        if (ok && c.low != -1) {
            EXPECT_EQ(b.low, c.low) << c.text;
            EXPECT_EQ(b.high, c.high) << c.text;
        }
    }
    // Case is ignored, and a hyphen or an underscore counts as a space.
    EXPECT_TRUE(sameOpWord("On-the_Beat", "on the beat"));
    EXPECT_FALSE(sameOpWord(nullptr, "on"));
    // The whole word has to match; a shared beginning isn't enough.
    EXPECT_FALSE(sameOpWord("on", "one"));
}

// A note may lie up to 60 ticks to either side of a beat and still count as on it. With beat 2 at
// 960, ticks 900 and 1020 are on the beat and 1021 is off it. The "and" has the same reach: it
// lies at 1440 for beat 2, and around the one at 1440 - 960 = 480 or 1440 the limit is again 60,
// so 1380 matches and 1379 doesn't.
TEST(Selection, BeatPlaces) {
    Document doc{};
    doc.init(nullptr);
    doc.meter.set(1, 6, 8, false);  // bar 2 on: beats of an eighth
    struct Case {
        u8 kind;
        // Bit 0 stands for beat 1, so 0x8 is beat 4 and 0xA is beats 2 and 4. Tick 1000 matches
        // 0xA because it is 40 ticks after beat 2. The other kinds pass 0 here.
        u32 mask;
        i64 tick;
        bool match;
    } cases[] = {
        {kBeatsOn, 0, 960, true},          {kBeatsOn, 0, 1020, true},       {kBeatsOn, 0, 1021, false},
        {kBeatsOn, 0, 900, true},          {kBeatsOff, 0, 1021, true},      {kBeatsAnd, 0, 1440, true},
        {kBeatsAnd, 0, 1380, true},        {kBeatsAnd, 0, 1379, false},     {kBeatsDown, 0, 0, true},
        // 30 ticks before the bar line: beat 4 of its own bar, no downbeat.
        {kBeatsDown, 0, 3810, false},      {kBeatsOn, 0, 3810, true},       {kBeatsNumbered, 0x8, 3810, false},
        {kBeatsNumbered, 0xA, 1000, true}, {kBeatsNumbered, 0xA, 0, false}, {kBeatsAny, 0, 17, true},
        // 6/8: the "and" of an eighth lies 240 ticks in.
        {kBeatsAnd, 0, 3840 + 480 + 240, true}, {kBeatsAnd, 0, 3840 + 480, false},
        {kBeatsOn, 0, 3840 + 480, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(beatMatches(doc, Beats{c.kind, c.mask}, c.tick), c.match) << int(c.kind) << " at " << c.tick;
    doc.destroy();
}

// t1 guitar (#1 C4 at 0, #2 at 960), t2 piano, t3 drums (#4 a kick at 0); the
// piano gets a C chord at 0 (#3 C4 with E4 and G4), D4 at 960, A4 on the
// "and" of beat 3, B4 just before the bar line, C5 staccato on beat 2 of bar 2
// and a dead note on its beat 4. A C chord symbol stands over bar 1.
struct PickSong : SmallSong {
    // Builds on the notes SmallSong already holds. The expected strings in Picks depend on these
    // exact ticks, pitches and velocities, so a change here means going through that table again.
    PickSong() {
        Handle h{};
        struct N {
            i64 start, length;
            u8 pitch, velocity;
            u32 marks;
        } notes[] = {
            {0, 960, 64, 80, 0},        {0, 960, 67, 70, 0},           {960, 960, 62, 60, 0},
            {2400, 480, 69, 95, 0},     {3810, 30, 71, 50, 0},         {kBarTicks + 960, 480, 72, 127, 0x2000},
            {kBarTicks + 2880, 480, 65, 90, 0x80},
        };
        for (const N& n : notes) {
            addKeyNote(editor, keysContent, n.start, n.length, n.pitch, n.velocity, &h);
            // Marks are set in a second step because they need the handle that addKeyNote hands
            // back.
            if (n.marks) setArticulation(editor, h, n.marks);
        }
        run(R"([{"op":"chords","bar":1,"text":"| C | F |"}])");
        // With the setup out of the history, the undo in Refusals takes back the delete made there
        // and nothing earlier.
        editor.history.clear();
    }

    // "t<label>:<tick>:<pitch>" per picked note, or "refused: ..." or "none: <note>".
    std::string pick(const std::string& json) {
        Arena arena;
        arena.init(nullptr, 4096);
        JsonValue* select = jsonParse(json.data(), json.size(), &arena);
        Array<PickedNote> out;
        out.init(nullptr);
        char note[kSelectNoteBytes], error[512];
        // Starts at a value the call should never leave, so the check for 0 below proves that the
        // count is written, on a refusal as well as on a pick.
        u32 made = 7;
        // A false result is a refusal explained in error. A true result with an empty list is a
        // valid pick that found nothing, explained in note.
        bool ok = agentSelectNotes(editor, aliases, select, false, out, &made, note, sizeof note, error, sizeof error);
        std::string s;
        if (!ok) s = std::string("refused: ") + error;
        for (const PickedNote& p : out) {
            EntityRecord rec;
            // The pick carries a handle and not the pitch, so the pitch is read from the document.
            doc.entities.read(p.note, &rec);
            s += (s.empty() ? "t" : " t") + std::to_string(trackLabel(doc, p.track)) + ":" + std::to_string(p.tick) +
                 ":" + std::to_string(rec.noteBase.pitch);
        }
        if (ok && out.count == 0) s = std::string("none: ") + note;
        EXPECT_EQ(made, 0u);
        out.release();
        arena.destroy();
        return s;
    }
};

// The expected text is compared whole, so order counts: within a track notes come by tick, and
// within a chord from the highest down. Filters combine, and "top" is settled before "pitch": at
// tick 0 the top note is G4, so "top" with "below F4" drops that chord altogether, although its E4
// and C4 are below F4, and leaves the D4 at 960.
TEST(Selection, Picks) {
    PickSong song;
    struct Case {
        // Several spellings mean the same: "track" or "tracks", "lane" or "lanes", one value or a
        // list, beats as text or as an array. A track named twice gives its notes once, and a null
        // member counts as absent.
        const char* select;
        // Ticks count from the start of the song. A bar is 3840 ticks here, so 4800 is beat 2 of
        // bar 2 and 6720 is its beat 4, which is why "beats":"2,4" finds 960, 4800 and 6720.
        const char* picked;
    } cases[] = {
        {R"({"track":"t2","pitch":">=C5"})", "t2:4800:72"},
        {R"({"track":"t2","pitch":"above C5"})", "none: no note there matches (read_bars shows what plays)"},
        {R"({"track":"t2","pitch":"C4-E4"})", "t2:0:64 t2:0:60 t2:960:62"},
        {R"({"track":"t2","pitch":64})", "t2:0:64"},
        {R"({"track":"t2","velocity":">90"})", "t2:0:60 t2:2400:69 t2:4800:72"},
        {R"({"track":"t2","beats":"2,4"})", "t2:960:62 t2:4800:72 t2:6720:65"},
        {R"({"track":"t2","beats":[2,4]})", "t2:960:62 t2:4800:72 t2:6720:65"},
        {R"({"track":"t2","beats":"beats 2 and 40"})", "t2:960:62 t2:4800:72"},
        {R"({"track":"t2","beats":"ands"})", "t2:2400:69"},
        {R"({"track":"t2","beats":"DOWNBEATS"})", "t2:0:67 t2:0:64 t2:0:60"},
        {R"({"track":"t2","bars":"1","beats":"On-the_Beat"})", "t2:0:67 t2:0:64 t2:0:60 t2:960:62 t2:3810:71"},
        {R"({"track":"t2","bars":"1","top":true})", "t2:0:67 t2:960:62 t2:2400:69 t2:3810:71"},
        {R"({"track":"t2","bars":"1","top":true,"pitch":"below F4"})", "t2:960:62"},
        {R"({"tracks":["t2","t2"],"bars":"1","pitch":"C4"})", "t2:0:60"},
        {R"({"track":"t2","marks":["x"]})", "t2:6720:65"},
        {R"({"track":"t2","marks":"st"})", "t2:4800:72"},
        {R"({"track":"all","pitch":"C4"})", "t1:0:60 t2:0:60"},
        {R"({"notes":["#3"]})", "t2:0:60"},
        {R"({"notes":[]})", "none: no note there matches (read_bars shows what plays)"},
        {R"({"lane":"kick","track":["t1","t3"]})", "none: no note there matches (read_bars shows what plays)"},
        {R"({"lanes":["kick","crash"],"track":["t1","t3"]})", "t3:0:49"},
        {R"({"track":"t2","bars":"1","tones":"chord"})", "t2:0:67 t2:0:64 t2:0:60"},
        {R"({"track":"t2","bars":"1","tones":"passing"})", "t2:960:62 t2:2400:69 t2:3810:71"},
        {R"({"track":"t2","voice":1,"bars":"2-","beats":null})", "t2:4800:72 t2:6720:65"},
        {R"({"track":"t1","bars":"3"})", "none: no notes on that track in bars 3-3"},
        {R"({"track":["t1","t2"],"bars":"3-4"})", "none: no notes on those tracks in bars 3-4"},
        // The beats numbers read however many digits they have.
        {R"({"track":"t2","beats":"2,999999999999999999999999999999999999999999999999999999999999"})",
         "t2:960:62 t2:4800:72"},
    };
    for (const Case& c : cases) EXPECT_EQ(song.pick(c.select), c.picked) << c.select;
}

// A refusal names the member at fault and then shows the form it expects or what the song has.
// Beat numbers must leave at least one usable beat: an overlong number is refused alone, yet
// passes beside a 2 in Picks. An id too long for 64 bits is quoted back in full as never given.
TEST(Selection, Refusals) {
    PickSong song;
    // The cases share one song, so this one hash, compared at the end, shows that no refusal
    // changed it.
    u64 hash = song.doc.hash();
    struct Case {
        const char* select;
        const char* error;
    } cases[] = {
        {"[1]", R"(select: an object ({"track": "Flute", "bars": "13-20", "pitch": "above C5"}))"},
        {R"({"where":1})",
         R"(select: no field "where" (track, bars, voice, pitch, beats, velocity, marks, lane, tones, top, notes))"},
        {R"({"bars":"20-13"})", R"(select.bars: "20-13" isn't a bar range (for example 13-20, or one bar: 13))"},
        {R"({"pitch":"60"})",
         R"(select.pitch: "60" isn't a pitch range ("above C5", ">=C5", "below E2", "C4-G5", "C5"; C4 is middle C))"},
        {R"({"velocity":"loud"})", R"(select.velocity: "loud" isn't a range (">90", "<60", "60-90"))"},
        {R"({"beats":"0"})", R"(select.beats: "downbeats", "beats", "offbeats", "ands", or beat numbers ("2,4"))"},
        {R"({"beats":"2;4"})", R"(select.beats: "downbeats", "beats", "offbeats", "ands", or beat numbers ("2,4"))"},
        {R"({"beats":true})", R"(select.beats: "downbeats", "beats", "offbeats", "ands", or beat numbers ("2,4"))"},
        {R"({"beats":"999999999999999999999999999999999999999999999999999999999999"})",
         R"(select.beats: "downbeats", "beats", "offbeats", "ands", or beat numbers ("2,4"))"},
        {R"({"marks":7})", R"(select.marks: "st" or ["ac", "st"])"},
        {R"({"marks":"legato"})", "select.marks: \"legato\" isn't a mark read_bars writes (ac st te mc fe gh pm lr ~ \xE2\x80\xA6)"},
        {R"({"tones":"nice"})", R"(select.tones: "chord" (the chord sounding has the note) or "passing" (it hasn't))"},
        {R"({"track":5})", R"(select.track: "t2", "Flute" or ["t1", "t2"])"},
        {R"({"track":"Flute"})",
         R"(select.track: no track "Flute" (the song has t1 "Guitar", t2 "Piano", t3 "Drums"))"},
        {R"({"notes":"#1"})", R"(select.notes: ["#41", "#42"] (ids from read_bars with ids))"},
        {R"({"notes":["#99"]})", "select.notes: #99 was never given: read the bars with ids first"},
        {R"({"notes":["#99999999999999999999"]})",
         "select.notes: #99999999999999999999 was never given: read the bars with ids first"},
        {R"({"lane":1})", R"(select.lane: "snare" or ["kick", "snare"])"},
        {R"({"track":"t2","lane":"snare"})", R"(select.lane is for drums; t2 "Piano" isn't a drum track)"},
        {R"({"track":"t3","lane":"banjo"})", "select.lane: "},
        {R"({"track":"Drums","pitch":"C4"})", R"(select.pitch: t3 "Drums" is a drum track (pick its pieces with lane))"},
        {R"({"track":"t2","voice":2})", "select.voice 2: t2 has 1 voice"},
        {R"({"track":"t2","voice":-1})", "select.voice -1: t2 has 1 voice"},
    };
    for (const Case& c : cases) {
        std::string got = song.pick(c.select);
        // Compares the beginning of the text, so a case may give just the stable part, as
        // "select.lane: " does.
        EXPECT_EQ(got.rfind(std::string("refused: ") + c.error, 0), 0u) << c.select << "\n got: " << got;
    }
    // A deleted note.
    song.run(R"([{"op":"delete","notes":["#2"]}])");
    // An id whose note was deleted is told apart from one that was never given, such as #99 above.
    EXPECT_EQ(song.pick(R"({"notes":["#2"]})"), "refused: select.notes: #2 no longer exists");
    song.editor.undo();
    EXPECT_EQ(song.doc.hash(), hash);
}

// An empty pick succeeds and explains itself in note. The same select object is asked three times
// while the song grows: no track, one empty track, then a Smart part on it.
TEST(Selection, EmptyPicksSayWhy) {
    // No tracks at all.
    Document doc{};
    doc.init(nullptr);
    Editor editor{};
    editor.init(&doc);
    AliasTable aliases{};
    aliases.init(nullptr);
    Arena arena;
    arena.init(nullptr, 1024);
    // An object without members filters nothing, so it stands for the whole song.
    JsonValue* all = jsonParse("{}", 2, &arena);
    Array<PickedNote> out;
    out.init(nullptr);
    char note[kSelectNoteBytes], error[256];
    // The count of bars made their own is optional; null is accepted for it.
    EXPECT_TRUE(agentSelectNotes(editor, aliases, all, true, out, nullptr, note, sizeof note, error, sizeof error));
    // With no tracks the plural wording is used, and an empty song still counts as one bar.
    EXPECT_STREQ(note, "no notes on those tracks in bars 1-1");
    u32 track = 0;
    addKeysTrack(editor, "Organ", 0, 36, 96, &track);
    EXPECT_TRUE(agentSelectNotes(editor, aliases, all, true, out, nullptr, note, sizeof note, error, sizeof error));
    EXPECT_STREQ(note, "no notes on that track in bars 1-1");
    u32 part = 0;
    // The part fills bar 1. The pick is still empty, but the note must now name the Smart part as
    // the reason and say how to go on.
    ASSERT_EQ(addSmartClip(editor, track, 0, kBarTicks, 1, &part), kEditDone);
    EXPECT_TRUE(agentSelectNotes(editor, aliases, all, true, out, nullptr, note, sizeof note, error, sizeof error));
    EXPECT_STREQ(note, "a Smart part plays there, not notes: write_out_smart first, then shape its notes");
    out.release();
    arena.destroy();
    aliases.destroy();
    // The editor works on doc, so it goes first.
    editor.destroy();
    doc.destroy();
}

TEST(Selection, LinkedBarsAreMadeTheirOwn) {
    SmallSong song;
    // A second pass of the piano's content in bars 5-6: picking bar 1 alone
    // would also change bar 5, so the pick makes bar 1 its own first.
    u32 copy = 0;
    // The true makes the copy linked: both clips share one content until something separates them.
    // The copy starts at 4 * kBarTicks, the first tick of bar 5.
    ASSERT_EQ(duplicateClip(song.editor, song.keysInst, 4 * kBarTicks, true, &copy), kEditDone);
    Arena arena;
    arena.init(nullptr, 1024);
    const char* json = R"({"track":"t2","bars":"1"})";
    JsonValue* select = jsonParse(json, std::strlen(json), &arena);
    Array<PickedNote> out;
    out.init(nullptr);
    char note[kSelectNoteBytes], error[256];
    u32 made = 0;
    // Passing true together with a count lets the pick edit the song, so selecting is not always
    // read-only.
    ASSERT_TRUE(agentSelectNotes(song.editor, song.aliases, select, true, out, &made, note, sizeof note, error,
                                 sizeof error))
        << error;
    EXPECT_EQ(made, 1u);
    // Bar 1 of the piano holds one note in SmallSong, and the pick still finds it after the split.
    ASSERT_EQ(out.count, 1u);
    // Different content ids show that the two clips no longer share their notes, so a change to
    // the picked note stays out of bar 5.
    EXPECT_NE(song.doc.instance(song.keysInst)->contentId, song.doc.instance(copy)->contentId);
    out.release();
    arena.destroy();
}

}  // namespace
}  // namespace vx
