// add_part through the compose frame on a song made with set_form and
// set_chords, and the Smart settings words it shares with set_smart and vary:
// a player's register and density, the nearest style of a genre word, the
// change texts and the summary of what plays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/agent/compose/AddPart.h"
#include "core/agent/compose/Compose.h"
#include "core/agent/compose/SmartWords.h"
#include "core/io/Json.h"
#include "core/model/Document.h"
#include "core/smart/SmartPart.h"
#include "tests/agent/compose/FormSong.h"

namespace vx::compose {
namespace {

using test::FormSong;
using test::errorOf;


TEST(AddPart, NamesARoleTrackAndCountsOnFromTwo) {
    FormSong song;
    bool ok = false;
    std::string a = song.call("add_part", R"({"role": "bass"})", &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find(R"("track": "Bass")"), std::string::npos) << a;
    EXPECT_NE(a.find(R"("id": "t)"), std::string::npos) << a;
    const Track* bass = song.named("Bass");
    ASSERT_TRUE(bass);
    EXPECT_EQ(bass->kind, kKindStrings);
    song.call("add_part", R"({"role": "bass"})", &ok);
    ASSERT_TRUE(ok);
    // Names are compared without regard to case, so "BASS" clashes with "Bass". 2 is already taken
    // by "Bass 2", which makes this one "BASS 3", with the capitals as asked for.
    song.call("add_part", R"({"role": "bass", "name": "BASS"})", &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(song.named("Bass 2"));
    EXPECT_TRUE(song.named("BASS 3"));
    // Each call is a single undo step, however many edits it takes to make the part.
    EXPECT_EQ(song.editor.history.undoStack.count, 3u);
}

// Refusals before anything stays: each leaves no track behind.
TEST(AddPart, RefusesWhatTheRoleOrInstrumentCannotPlay) {
    struct Case {
        const char* args;
        bool ok;
        const char* error;  // the start of the first error
    };
    // Many cases come in pairs that differ in one thing. A bass role on a piano refuses the style
    // Rock but takes Fingerpicking, and drop d suits rhythm but not keys. Where several settings
    // are wrong, as with complexity 9 and feel "odd", the complexity error has to come first.
    const Case cases[] = {
        {R"({"role": "drums", "instrument": "piano"})", false, "instrument: drums plays a kit (instrument"},
        {R"({"role": "keys", "instrument": "drums"})", false, "instrument: keys plays notes, not a kit"},
        {R"({"role": "percussion", "instrument": "drums"})", true, ""},
        {R"({"role": "percussion", "instrument": "marimba"})", true, ""},
        {R"({"role": "keys", "tuning": "drop d"})", false, "tuning: on a fretted instrument"},
        {R"({"role": "rhythm", "tuning": "drop d"})", true, ""},
        {R"({"role": "singer"})", false, "role: drums, bass, rhythm"},
        {R"({"role": "lead", "instrument": "kazoo"})", false, "instrument: \"kazoo\" isn't one Kivo makes"},
        {R"({"role": "bass", "instrument": "piano", "smart": {"style": "Rock"}})", false,
         "smart: a Smart bass plays on a bass"},
        {R"({"role": "bass", "instrument": "piano", "smart": {"style": "Fingerpicking"}})", true, ""},
        {R"({"role": "drums", "smart": {"style": "Fingerpicking"}})", false, "smart: Fingerpicking plays pitches"},
        {R"({"role": "drums", "smart": {"style": "lo-fi"}})", false,
         "smart.style: \"lo-fi\" isn't a Smart style; the nearest: \"Hip Hop\""},
        {R"({"role": "drums", "smart": {"style": "Rock", "complexity": 9, "feel": "odd"}})", false,
         "smart.complexity: 1 (simplest)"},
        {R"({"role": "drums", "smart": {"style": "Rock"}, "sections": "Bridge"})", false, "sections: \"Bridge\""},
        {R"({"role": "lead", "written": {"text": "| q E4 |"}})", false, "written: a list of parts"},
    };
    for (const Case& c : cases) {
        // A new song for each case, because the accepted ones add a track.
        FormSong song;
        u32 tracks = song.doc.tracks.count;
        bool ok = false;
        std::string a = song.call("add_part", c.args, &ok);
        EXPECT_EQ(ok, c.ok) << c.args << "\n" << a;
        if (!c.ok) {
            // rfind at position 0 makes this a test of how the error starts, so a message may go
            // on with lists of choices that aren't repeated here.
            EXPECT_EQ(errorOf(a).rfind(c.error, 0), 0u) << c.args << "\n" << a;
            // Checks that a refusal leaves no track behind, even when the fault lies in the smart,
            // sections or written part and not in the role.
            EXPECT_EQ(song.doc.tracks.count, tracks) << c.args;
        }
    }
}

TEST(AddPart, SmartNeedsAForm) {
    // false builds the song without its form. A Smart part has no sections to follow then, so the
    // call must fail with the track list still empty.
    FormSong song(false);
    // Starts as true so that the check below can pass only if the call itself set it to false.
    bool ok = true;
    std::string a = song.call("add_part", R"({"role": "drums", "smart": {"style": "Rock"}})", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(errorOf(a), "smart: the song has no form yet (set_form first)");
    EXPECT_EQ(song.doc.tracks.count, 0u);
}

TEST(AddPart, SmartPartsFollowEachSectionsEnergyAndTheSeed) {
    FormSong song;
    bool ok = false;
    std::string a = song.call(
        "add_part", R"({"role": "drums", "smart": {"style": "Funk", "intensity": 1, "fills": "4", "intro": true}, "seed": 7})",
        &ok);
    ASSERT_TRUE(ok) << a;
    EXPECT_NE(a.find(R"("smart_parts": 5)"), std::string::npos) << a;
    const Track* drums = song.named("Drums");
    ASSERT_TRUE(drums);
    std::vector<SmartPart> parts = song.parts(drums->id);
    ASSERT_EQ(parts.size(), 5u);
    // One energy for each section in song order. The asked intensity of 1 is added to it, so the
    // parts must come out as 4, 5, 4, 5 and 3.
    const u8 energies[5] = {3, 4, 3, 4, 2};
    for (u32 i = 0; i < 5; ++i) {
        EXPECT_EQ(parts[i].style, 5);
        EXPECT_EQ(parts[i].intensity, energies[i] + 1) << i;
        // The setting is stored as a code and not as the number in the text: fills "4" becomes 3,
        // just as the style Funk becomes 5.
        EXPECT_EQ(parts[i].fills, 3);
        // The call names the intro alone, yet both flags are expected on all five parts.
        EXPECT_EQ(parts[i].flags & (kSmartIntro | kSmartEnding), kSmartIntro | kSmartEnding);
        // The sum is unsigned 32-bit and wraps on purpose: 7 * 2654435761 leaves 1401181143. The
        // track id then sets tracks apart and 97 for each part sets sections apart, so one given
        // seed yields five different ones. Changing this formula changes what an old seed plays.
        EXPECT_EQ(parts[i].seed, u32(7u * 2654435761u + drums->id * 40503u + 97u * i)) << i;
    }
    // The same arguments on the same song give the same seeds.
    FormSong again;
    again.call("add_part",
               R"({"role": "drums", "smart": {"style": "Funk", "intensity": 1, "fills": "4", "intro": true}, "seed": 7})",
               &ok);
    // The track id goes into the seed, so the twin matches only if the second song also hands out
    // the same id for its drums.
    std::vector<SmartPart> twin = again.parts(again.named("Drums")->id);
    // ASSERT, because the loop below indexes five entries.
    ASSERT_EQ(twin.size(), 5u);
    for (u32 i = 0; i < 5; ++i) EXPECT_EQ(twin[i].seed, parts[i].seed);
}

TEST(AddPart, WrittenEntriesAnswerEachAndPrefixTheirErrors) {
    FormSong song;
    bool ok = false;
    std::string a = song.call("add_part",
                              R"({"role": "lead", "instrument": "flute", "written": [)"
                              R"({"section": "Verse", "text": "| q E5 G5 A5 B5 |"}, {"section": "Chorus", "text": "| q E5 F#5 |"}]})",
                              &ok);
    ASSERT_TRUE(ok) << a;
    // The first entry is answered under "written" and the further ones under "written_more".
    EXPECT_NE(a.find(R"("written": {)"), std::string::npos) << a;
    EXPECT_NE(a.find(R"("written_more": {)"), std::string::npos) << a;
    a = song.call("add_part",
                  R"({"role": "lead", "written": [{"section": "Verse", "text": "| q E5 |"}, {"section": "Nowhere", "text": "| q E5 |"}]})",
                  &ok);
    EXPECT_FALSE(ok);
    // Entries count from 0, so the prefix written[1] points at the second one, whose section
    // doesn't exist.
    EXPECT_EQ(errorOf(a).rfind("written[1]: section: ", 0), 0u) << a;
    // The first entry was good, yet no part may stay: one bad entry refuses the whole call, with
    // its track.
    EXPECT_FALSE(song.named("Lead 2"));
}

TEST(AddPart, VolumePanAndRegisterNote) {
    FormSong song;
    bool ok = false;
    std::string a = song.call("add_part",
                              R"({"role": "drums", "volume": 90, "pan": -10, "smart": {"style": "Rock", "register": "low"}})",
                              &ok);
    ASSERT_TRUE(ok) << a;
    // A register on drums is no error. The part is made and the answer carries a note that the
    // setting belongs to the players.
    EXPECT_NE(a.find("register, density and drone are the players'"), std::string::npos) << a;
    EXPECT_EQ(song.named("Drums")->volume, 90);
    EXPECT_EQ(song.named("Drums")->pan, -10);
    EXPECT_STREQ(defaultName(2), "Rhythm Guitar");
    // A role number far beyond the known ones falls back to Percussion instead of reading outside
    // the names.
    EXPECT_STREQ(defaultName(200), "Percussion");
}

// --- The Smart settings words -----------------------------------------------------------

struct Reader {
    // Declared before ctx, so it is destroyed after it, and the pointers ctx holds into the song
    // don't outlive what they point to.
    test::EmptySong song;
    std::unique_ptr<Ctx> ctx = std::make_unique<Ctx>();
    Arena arena{};
    Reader() {
        arena.init(nullptr, 4096);
        ctx->editor = &song.editor;
        ctx->document = &song.doc;
    }
    ~Reader() { arena.destroy(); }
    // The parsed JSON lives in the arena until the Reader goes. Errors gather in ctx over all
    // calls, so a test that looks at errorCount needs a new Reader for each text.
    PlayerAsk read(const char* json) {
        JsonValue* v = jsonParse(json, std::strlen(json), &arena);
        PlayerAsk ask{};
        readPlayerAsk(*ctx, v, &ask);
        return ask;
    }
};

TEST(SmartWords, PlayerAskReadsRegisterDensityAndDrone) {
    struct Case {
        const char* json;
        // -1 means that the setting wasn't given, or was refused, and that the part keeps its own
        // value. 0 is a real value: density 0 is "auto" and drone 0 is off.
        i32 reg, lowest, highest, density, drone;
        bool error;
    };
    // A range gives register 4 plus its two ends: C3 is 48 and G5 is 79. It is refused when
    // reversed, and also when too narrow, as C3-A3 with 9 semitones. Words match in any case. A
    // fraction such as 2.5 is an error for density, whereas a drone that isn't true or false is
    // passed over silently.
    const Case cases[] = {
        {R"({"register": "C3-G5"})", 4, 48, 79, -1, -1, false},
        {R"({"register": ["C3", "G5"]})", 4, 48, 79, -1, -1, false},
        {R"({"register": "G5-C3"})", -1, -1, -1, -1, -1, true},
        {R"({"register": "C3-A3"})", -1, -1, -1, -1, -1, true},
        {R"({"register": "Middle"})", 2, -1, -1, -1, -1, false},
        {R"({"register": "sky"})", -1, -1, -1, -1, -1, true},
        {R"({"density": "Busy"})", -1, -1, -1, 5, -1, false},
        {R"({"density": "auto"})", -1, -1, -1, 0, -1, false},
        {R"({"density": 2})", -1, -1, -1, 2, -1, false},
        {R"({"density": 2.5})", -1, -1, -1, -1, -1, true},
        {R"({"drone": "on"})", -1, -1, -1, -1, -1, false},
        {R"({"drone": true})", -1, -1, -1, -1, 1, false},
    };
    for (const Case& c : cases) {
        Reader r;
        PlayerAsk a = r.read(c.json);
        EXPECT_EQ(r.ctx->errorCount != 0, c.error) << c.json;
        EXPECT_EQ(a.reg, c.reg) << c.json;
        EXPECT_EQ(a.lowest, c.lowest) << c.json;
        EXPECT_EQ(a.highest, c.highest) << c.json;
        EXPECT_EQ(a.density, c.density) << c.json;
        EXPECT_EQ(a.drone, c.drone) << c.json;
    }
    SmartPart part{};
    // Set beforehand, so that the drone value of 0 below has something to clear; it shows that 0
    // switches the flag off, unlike -1.
    part.flags = kSmartDrone;
    PlayerAsk{4, 48, 79, 3, 0}.apply(part);
    EXPECT_EQ(part.pitchRegister, 4);
    EXPECT_EQ(part.lowest, 48);
    EXPECT_EQ(part.density, 3);
    EXPECT_EQ(part.flags & kSmartDrone, 0);
}

TEST(SmartWords, NearestStyleAndChangeTexts) {
    // Genre words that aren't style names still lead to one, in any case; a word with no near
    // style gives null, not a default.
    EXPECT_STREQ(nearestSmartStyle("LO-FI"), "Hip Hop");
    EXPECT_STREQ(nearestSmartStyle("shuffle"), "Blues Shuffle");
    EXPECT_EQ(nearestSmartStyle("polka"), nullptr);
    test::EmptySong song;
    SmartPart a{};
    a.style = 1;
    a.intensity = 3;
    a.complexity = 3;
    a.feel = 1;
    a.seed = 5;
    char text[200];
    smartChangeText(song.doc, a, a, 0, text, sizeof text);
    EXPECT_STREQ(text, "unchanged");
    SmartPart b = a;
    b.seed = 6;
    // The seed is the sole difference, so the text speaks of another take and doesn't show the
    // number.
    smartChangeText(song.doc, a, b, 0, text, sizeof text);
    EXPECT_STREQ(text, "another take");
    // Starts again from a, which drops the changed seed; the text below must list three settings
    // and no new take.
    b = a;
    b.complexity = 5;
    // Intensity 0 is written as "auto" with a number in brackets, where the other settings show
    // plain values or words.
    b.intensity = 0;
    b.feel = 2;
    smartChangeText(song.doc, a, b, 0, text, sizeof text);
    EXPECT_STREQ(text, "complexity 3 \xE2\x86\x92 5, intensity 3 \xE2\x86\x92 auto (3), feel natural \xE2\x86\x92 loose");
}

TEST(SmartWords, PlaysChangeSaysWhenNothingAudibleMoved) {
    SmartPlays a{};
    a.bars = 4;
    // 32 notes over 4 bars give the "8.0 a bar" of the texts, and the velocity sum divided by 32
    // gives the average of 90.
    a.notes = 32;
    a.onsets = 16;
    a.velocitySum = 32 * 90;
    a.noteHash = 11;
    a.velocityHash = 12;
    SmartPlays b = a;
    char text[300];
    smartPlaysChange(a, b, text, sizeof text);
    EXPECT_STREQ(text, "plays exactly the same notes as before (8.0 a bar): nothing audible changed");
    // The note hash still matches, so this counts as the same notes played louder: the sum of 3200
    // over 32 notes makes the average 100.
    b.velocityHash = 13;
    b.velocitySum = 32 * 100;
    smartPlaysChange(a, b, text, sizeof text);
    EXPECT_EQ(std::string(text).rfind("plays the same notes as before (8.0 a bar), only louder or softer (velocity 90 "
                                      "\xE2\x86\x92 100 on average)",
                                      0),
              0u)
        << text;
    // 40 notes over 4 bars are 10.0 a bar. With the note hash changed as well, the text turns to
    // counts and leaves out the velocity, although that still differs. Onsets and pitches are
    // listed even when equal, as 16 and 16 here.
    b.notes = 40;
    b.noteHash = 14;
    b.ghosts = 3;
    smartPlaysChange(a, b, text, sizeof text);
    EXPECT_STREQ(text, "plays 8.0 \xE2\x86\x92 10.0 notes a bar (16 \xE2\x86\x92 16 onsets in all), 0 \xE2\x86\x92 0 "
                       "different pitches, ghost notes 0 \xE2\x86\x92 3");
}

}  // namespace
}  // namespace vx::compose
