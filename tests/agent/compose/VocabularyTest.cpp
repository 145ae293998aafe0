// The compose tools' words: keys, degrees, line mapping, sections and
// instruments, as tables of cases.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/agent/compose/Compose.h"
#include "core/agent/compose/Keys.h"
#include "core/agent/compose/Sections.h"
#include "core/agent/compose/Vocabulary.h"
#include "core/agent/ops/AgentOps.h"
#include "core/agent/text/AgentText.h"
#include "tests/agent/SmallSong.h"
#include "core/base/Arena.h"
#include "core/edit/ClipOps.h"
#include "core/edit/Editor.h"
#include "core/edit/TrackOps.h"
#include "core/io/Json.h"
#include "core/model/Document.h"

namespace vx::compose {
namespace {

constexpr i64 kBar = 3840;

// A song of `bars` 4/4 bars of one guitar clip, with markers added by the test.
struct FormSong {
    Document doc{};
    Editor editor{};
    u32 guitar = 0;
    std::unique_ptr<Ctx> ctx = std::make_unique<Ctx>();
    // The order matters: the editor is given the document's address, so the document is
    // initialised first, and the track must exist before its voice can take a clip. That clip
    // spans all the bars, which gives the song its length.
    explicit FormSong(u32 bars) {
        doc.init(nullptr);
        editor.init(&doc);
        addTrack(editor, "Guitar", kTuningStandard, &guitar);
        u32 inst = 0;
        addClip(editor, trackVoice(doc, guitar, 0), 0, i64(bars) * kBar, &inst);
        ctx->editor = &editor;
        ctx->document = &doc;
    }
    ~FormSong() {
        editor.destroy();
        doc.destroy();
    }
    // Bars count from 0 here, so marker(8, ...) lands on tick 30720, the start of the ninth bar. A
    // failed ASSERT leaves only this helper, and the calling test runs on.
    void marker(u32 bar, const char* name, u32 color = 0) {
        u32 id = 0;
        ASSERT_EQ(addMarker(editor, i64(bar) * kBar, name, color, &id), kEditDone);
    }
};

// Holds a parsed value together with the arena it was built in. The nodes go when the arena does,
// so `value` must not be used after its Parsed leaves scope.
struct Parsed {
    Arena arena;
    JsonValue* value;
    explicit Parsed(const char* json) {
        arena.init(nullptr, 4096);
        value = jsonParse(json, std::strlen(json), &arena);
    }
    ~Parsed() { arena.destroy(); }
};

TEST(ComposeKeys, ParsesKeyWords) {
    // `fifths` counts sharps as positive and flats as negative, and `tonic` is the pitch class
    // with C as 0. F# and Gb share tonic 6 but keep their own signatures, 6 and -6, while Cb is
    // read as B with five sharps and A#m as Bbm with five flats.
    struct Case {
        const char* text;
        bool ok;
        i32 fifths;
        bool minor;
        i32 tonic;
    } cases[] = {
        {"E", true, 4, false, 4},       {"Em", true, 1, true, 4},      {"E minor", true, 1, true, 4},
        {"e", false, 0, false, 0},      {"F# minor", true, 3, true, 6}, {"Gb", true, -6, false, 6},
        {"F#", true, 6, false, 6},      {"C#", true, 7, false, 1},      {"Db", true, -5, false, 1},
        {"Cb", true, 5, false, 11},     {"Bbm", true, -5, true, 10},    {"EM", true, 4, false, 4},
        {"Emaj", true, 4, false, 4},    {"E dorian", false, 0, false, 0}, {"D#m", true, 6, true, 3},
        {"Ebm", true, -6, true, 3},     {"A#m", true, -5, true, 10},    {"", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        KeyRef key{};
        EXPECT_EQ(keyRefOf(c.text, &key), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(key.fifths, c.fifths) << c.text;
        EXPECT_EQ(key.minor, c.minor) << c.text;
        EXPECT_EQ(key.tonic, c.tonic) << c.text;
    }
    EXPECT_FALSE(keyRefOf(nullptr, nullptr));
}

TEST(ComposeKeys, ResolvesDegreesInTheKey) {
    // Numerals count from the major scale even in a minor key: in Em, bVI is C, eight semitones
    // up. The number after a slash is a degree of the key and not of the chord, so V/7 in C is G
    // over B, where G's own seventh would be F. A mixed-case "Vi" isn't a degree and passes
    // through unchanged.
    struct Case {
        const char* key;
        const char* chart;
        const char* want;
    } cases[] = {
        {"Em", "| i7 | bVImaj7 | iiø7 | V/7 |", "| Em7 | Cmaj7 | F#m7b5 | B/Eb |"},
        {"Em", "V7#9", "B7#9"},
        {"C", "| V/7 |", "| G/B |"},
        {"F", "IV", "Bb"},
        {"B", "vii", "A#m"},
        {"C", "VIImaj7 iiø9", "Bmaj7 Dm7b5"},
        {"C", "| Vi . % N.C. |", "| Vi . % N.C. |"},
        {"C", "| Am7\tG |\n", "| Am7\tG |\n"},
        {"C", "viio7", "Bdim7"},
    };
    for (const Case& c : cases) {
        KeyRef key{};
        ASSERT_TRUE(keyRefOf(c.key, &key)) << c.key;
        char out[256], error[256];
        EXPECT_TRUE(resolveDegrees(c.chart, key, out, sizeof out, error, sizeof error)) << c.chart << ": " << error;
        EXPECT_STREQ(out, c.want) << c.chart;
    }
    EXPECT_TRUE(hasDegrees("| C | bVII |"));
    EXPECT_FALSE(hasDegrees("| C | Vi | N.C. |"));
}

TEST(ComposeKeys, RefusesBadDegreesAndShortRoom) {
    KeyRef c{};
    ASSERT_TRUE(keyRefOf("C", &c));
    char out[256], error[256];
    EXPECT_FALSE(resolveDegrees("| I | V/9 |", c, out, sizeof out, error, sizeof error));
    EXPECT_STREQ(error, "\"V/9\" isn't a degree Kivo reads (I, vi7, bVII, V7#9, iiø7, IVmaj7, V/7)");
    // The answer "| C | F | G |" is 13 characters and a terminator, more than the 8 bytes given.
    // Short room fails with an empty error, clearing the message left by the call above, so a
    // caller can tell it from a misread word.
    EXPECT_FALSE(resolveDegrees("| I | IV | V |", c, out, 8, error, sizeof error));
    EXPECT_STREQ(error, "");
    // A long token is reported cut on a character boundary.
    std::string token = "I" + std::string(60, 'x');
    for (int i = 0; i < 30; ++i) token += "é";
    EXPECT_FALSE(resolveDegrees(token.c_str(), c, out, sizeof out, error, sizeof error));
    std::string said = error;
    EXPECT_EQ(said.find("\"I"), 0u);
    EXPECT_LE(said.find('"', 1), 48u);
}

TEST(ComposeKeys, ModesAndFunctions) {
    bool minor = false;
    // The scale is a 12-bit mask where bit n stands for n semitones above the tonic. 0x6AD has
    // bits 0, 2, 3, 5, 7, 9 and 10, so its third is minor; lydian's 0xAD5 has 0, 2, 4, 6, 7, 9 and
    // 11. An unknown word gives 0, a mask without even a tonic.
    EXPECT_EQ(modeScale("Dorian", &minor), 0x6AD);
    EXPECT_TRUE(minor);
    EXPECT_EQ(modeScale("lydian", &minor), 0xAD5);
    EXPECT_FALSE(minor);
    EXPECT_EQ(modeScale("blues", &minor), 0);
    // The same interval plays a different part depending on the chord around it. Nine semitones is
    // the seventh over 0-3-6-9 but a thirteenth over 0-4-7-9. Three semitones beside a major third
    // is a raised ninth, and two semitones counts as the third when the chord has none.
    u16 dim7 = 1 | 1 << 3 | 1 << 6 | 1 << 9;
    u16 major6 = 1 | 1 << 4 | 1 << 7 | 1 << 9;
    EXPECT_EQ(functionOf(9, dim7), kSeventh);
    EXPECT_EQ(functionOf(9, major6), kThirteenth);
    EXPECT_EQ(functionOf(3, major6), kNinth);
    EXPECT_EQ(functionOf(2, 1 | 1 << 7), kThird);  // a sus2 chord
}

TEST(ComposeKeys, MapsLinePitches) {
    FormSong song(8);
    song.marker(0, "Verse");
    // A chord tone keeps its function: E (64) is the third of C, so it becomes the third of Am,
    // and 60 is the C nearest to the plain shift, 64 - 3 = 61. Without a chord to go by, the pitch
    // just moves by the key shift, as in the last row, where the source chart names a section the
    // song doesn't have.
    struct Case {
        const char* fromKey;
        const char* toKey;
        const char* fromChords;
        const char* toChords;
        int pitch;
        int want;
    } cases[] = {
        {"C", "D", R"({"Verse": "| G7 |"})", R"({"Verse": "| A7 |"})", 65, 67},      // the seventh stays the seventh
        {"C", "Am", R"({"Verse": "| C |"})", R"({"Verse": "| Am |"})", 64, 60},      // E becomes the C below
        {"C", "F#", nullptr, nullptr, 60, 54},                                      // a tritone is taken down
        {"C", "F#", nullptr, nullptr, 71, 65},
        {"C", "D", R"({"Verse": "| V7 |"})", R"({"Verse": "| V7 |"})", 65, 67},     // degrees resolve in each key
        {"C", "D", R"({"Chorus": "| G7 |"})", R"({"Verse": "| A7 |"})", 65, 67},    // no chord there: the shift
    };
    for (const Case& c : cases) {
        LineMap map{};
        ASSERT_TRUE(keyRefOf(c.fromKey, &map.from));
        ASSERT_TRUE(keyRefOf(c.toKey, &map.to));
        // Both live as long as the loop body, since the map points into their arenas until
        // mapLinePitch is done. A case without chords still parses "null", but the map gets a null
        // pointer instead.
        Parsed from(c.fromChords ? c.fromChords : "null"), to(c.toChords ? c.toChords : "null");
        map.fromChords = c.fromChords ? from.value : nullptr;
        map.toChords = c.toChords ? to.value : nullptr;
        EXPECT_EQ(mapLinePitch(map, song.doc, kBar / 2, c.pitch), c.want) << c.fromKey << " " << c.pitch;
    }
}

TEST(ComposeKeys, FindsTheChordOfASection) {
    FormSong song(8);
    song.marker(0, "Verse");
    KeyRef c{};
    ASSERT_TRUE(keyRefOf("C", &c));
    // Each word takes an equal share of its bar, so the four slots of the first bar are 960 ticks
    // each and the lone Am fills a whole bar. The chart is 4 bars long, so tick 4 * kBar + 10
    // wraps to tick 10 and finds C again.
    Parsed chords(R"({"Verse": "| C . G . | % | . . . . | Am |"})");
    struct Case {
        i64 tick;
        int root;
    } cases[] = {
        {0, 0},                     // C
        {kBar / 2, 7},              // G from the third slot
        {kBar + kBar / 2, 7},       // "%" repeats the bar before at the same place
        {2 * kBar + 100, 7},        // a bar of holds takes the last chord before it
        {3 * kBar, 9},              // Am
        {4 * kBar + 10, 0},         // the chart repeats through the section
    };
    for (const Case& k : cases) {
        ChordTones tones{};
        ASSERT_TRUE(sectionChord(song.doc, chords.value, c, k.tick, &tones)) << k.tick;
        EXPECT_EQ(tones.root, k.root) << k.tick;
    }
    ChordTones tones{};
    // The first bar only holds, and nothing comes before it. The search back doesn't wrap round to
    // the C at the chart's end, so there is no chord at tick 0.
    Parsed holds(R"({"Verse": "| . | C |"})");
    EXPECT_FALSE(sectionChord(song.doc, holds.value, c, 0, &tones));  // never before the section
}

TEST(ComposeSections, ReadsTheForm) {
    FormSong song(24);
    song.marker(0, "Intro");
    song.marker(8, "Big Drop", 0x123456);
    // Energies count from 1 and the colour table from 0, so entry 4 means energy 5. The marker
    // above has a colour that isn't matched, which leaves its name to decide.
    song.marker(16, "Verse", kEnergyColor[4]);
    ComposeSection s[kMaxSections];
    ASSERT_EQ(composeSections(song.doc, s, kMaxSections), 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(s[i].firstBar, 8 * i);
        EXPECT_EQ(s[i].bars, 8u);
    }
    EXPECT_EQ(s[0].energy, 2);
    EXPECT_EQ(s[1].energy, 5);  // by "drop"
    EXPECT_EQ(s[2].energy, 5);  // by its colour, whatever its name

    // The marker stands past the end of the music: the clip ends after 4 bars and the section
    // starts at 0-based bar 6. Its length would come out as 4 - 6, so it is held to one bar.
    FormSong late(4);
    late.marker(6, "Outro");
    ASSERT_EQ(composeSections(late.doc, s, kMaxSections), 1u);
    EXPECT_EQ(s[0].bars, 1u);
    EXPECT_EQ(composeSections(late.doc, s, 0), 0u);

    struct Word {
        const char* name;
        u8 energy;
    } words[] = {{"Pre-Chorus", 4}, {"Breakdown", 1}, {"BRIDGE", 3}, {"Coda", 3}, {"", 3}};
    for (const Word& w : words) EXPECT_EQ(energyByName(w.name), w.energy) << w.name;
}

TEST(ComposeSections, SelectsSections) {
    FormSong song(40);
    const char* names[] = {"Verse", "chorus", "Verse", "Chorus", "Chorus"};
    for (u32 i = 0; i < 5; ++i) song.marker(i * 8, names[i]);
    ComposeSection s[kMaxSections];
    u32 n = composeSections(song.doc, s, kMaxSections);
    ASSERT_EQ(n, 5u);
    struct Case {
        const char* selection;
        bool ok;
        // Bit i stands for section i, counted from 0, while numbers in a selection count from 1.
        // "Chorus" ignores case and takes sections 1, 3 and 4, giving 0b11010. "Chorus#2" counts
        // only that exact spelling: section 3 is the first and section 4 the second, so 0b10000. A
        // fraction is dropped, so 2.7 selects the second section.
        u64 mask;
        const char* error;
    } cases[] = {
        {R"("Chorus")", true, 0b11010, nullptr},
        {R"("Chorus#2")", true, 0b10000, nullptr},  // occurrence counts exact names
        {R"("Chorus#")", true, 0b11010, nullptr},
        {R"("Chorus#x")", true, 0b11010, nullptr},
        {R"("Chorus#2b")", true, 0b10000, nullptr},
        {R"("ALL")", true, 0b11111, nullptr},
        {"2.7", true, 0b00010, nullptr},
        {"[]", true, 0, nullptr},
        {"0", false, 0, "form: section 0 isn't in the form (it has 5)"},
        {"-1", false, 0, "form: section -1 isn't in the form (it has 5)"},
        {"6", false, 0, "form: section 6 isn't in the form (it has 5)"},
        {R"(["Verse", "Solo"])", false, 0b00101, "form: \"Solo\" isn't in the form (Verse, chorus, Chorus)"},
        {"true", false, 0, "form: name sections (\"Verse\", \"Chorus#2\", \"all\") or their numbers"},
    };
    for (const Case& c : cases) {
        song.ctx->errorCount = 0;
        Parsed sel(c.selection);
        u64 mask = 0;
        EXPECT_EQ(sectionMask(*song.ctx, s, n, sel.value, &mask, "form"), c.ok) << c.selection;
        // The mask is compared for refusals too: "Verse" with "Solo" returns false but leaves both
        // Verses set, so a caller must go by the return value. An empty list is the reverse, true
        // with nothing selected.
        EXPECT_EQ(mask, c.mask) << c.selection;
        if (c.error) {
            ASSERT_EQ(song.ctx->errorCount, 1u) << c.selection;
            EXPECT_STREQ(song.ctx->errors[0], c.error);
        } else {
            EXPECT_EQ(song.ctx->errorCount, 0u) << c.selection;
        }
    }
    FormSong bare(4);
    Parsed all(R"("all")"), verse(R"("Verse")");
    u64 mask = 0;
    // The count passed is 0, so what `s` still holds from the other song isn't read. "all" then
    // fails without an error text, unlike a name, so false alone doesn't promise a message.
    EXPECT_FALSE(sectionMask(*bare.ctx, s, 0, all.value, &mask, "form"));
    EXPECT_EQ(bare.ctx->errorCount, 0u);
    EXPECT_FALSE(sectionMask(*bare.ctx, s, 0, verse.value, &mask, "form"));
    // Without set_form offered, the words name the edit tool's marker op instead.
    EXPECT_STREQ(bare.ctx->errors[0], composeToolBuilt("set_form")
                                          ? "form: \"Verse\" isn't in the form (no form yet: set_form first)"
                                          : "form: \"Verse\" isn't in the form (no form yet: the edit tool's "
                                            "marker op starts each section)");
    // The stub makes set_form count as offered, which changes the words of noFormYet. The row
    // isn't part of the song, so it is cleared again at the end, or later tests would see the
    // stub.
    setRowForTest("set_form", [](Ctx&, JsonValue*) { return true; });
    EXPECT_STREQ(noFormYet(), "no form yet: set_form first");
    setRowForTest("set_form", nullptr);
}

TEST(ComposeSections, ReadsTheFirst64AndSaysSo) {
    FormSong song(70);
    // One marker on each bar, all with the same name. Reading stops at kMaxSections, and the note
    // accounts for the other 70 - 64 = 6. Occurrences count from 1, so the last one read is the
    // 64th "Part".
    for (u32 i = 0; i < 70; ++i) song.marker(i, "Part");
    ComposeSection s[kMaxSections];
    EXPECT_EQ(readSections(*song.ctx, s), kMaxSections);
    ASSERT_EQ(song.ctx->noteCount, 1u);
    EXPECT_STREQ(song.ctx->notes[0],
                 "the song has 70 sections: the tools read the first 64, and the 6 after them are left as they are");
    EXPECT_EQ(s[63].occurrence, 64);
}

TEST(ComposeInstruments, FindsInstrumentsByName) {
    EXPECT_EQ(kInstruments[kInstrumentCount - 1].name, std::string("percussion"));
    struct Case {
        const char* text;
        const char* row;
    } cases[] = {
        {"SLAP BASS", "slap bass"}, {"slap  bass", nullptr}, {"Upright Bass", "upright bass"},
        {"kazoo", nullptr},         {nullptr, nullptr},      {"tin whistle", "tin whistle"},
    };
    for (const Case& c : cases) {
        const Instrument* row = instrumentByName(c.text);
        if (!c.row) {
            EXPECT_EQ(row, nullptr) << c.text;
        } else {
            ASSERT_NE(row, nullptr) << c.text;
            EXPECT_STREQ(row->name, c.row);
        }
    }
    EXPECT_STREQ(instrumentPreset(*instrumentByName("chimes")), "Tubular Bells");
    EXPECT_EQ(instrumentPreset(*instrumentByName("flute")), nullptr);
    EXPECT_STREQ(instrumentForProgram(kInstrumentKeys, 73)->name, "flute");
    EXPECT_EQ(roleByName("LEAD"), 5);
    EXPECT_EQ(roleByName("singer"), -1);
    EXPECT_STREQ(defaultInstrumentFor(3), "electric piano");
    EXPECT_STREQ(defaultInstrumentFor(42), "piano");
    EXPECT_EQ(tuningByName("Drop D"), 1);
    EXPECT_EQ(tuningByName("drop b"), -1);
    EXPECT_EQ(smartStyleByName("Tamborzão"), 25);
    EXPECT_EQ(smartStyleByName(nullptr), 0);
}

TEST(ComposeInstruments, KeysRanges) {
    struct Case {
        const char* name;
        u8 low, high;
    } cases[] = {{"piano", 12, 95},        {"glockenspiel", 36, 95}, {"harmonica", 36, 84},
                 {"synth bass", 24, 60},   {"timpani", 36, 60},      {"flute", 36, 95}};
    for (const Case& c : cases) {
        u8 low = 0, high = 0;
        instrumentKeysRange(*instrumentByName(c.name), &low, &high);
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

TEST(ComposeInstruments, NamesListWholeOrCutBeforeTheRoom) {
    char all[1400];
    instrumentNames(all, sizeof all);
    std::string text = all;
    EXPECT_EQ(text.find("guitar, electric guitar, "), 0u);
    EXPECT_EQ(text.size() - text.rfind(", drums, percussion"), std::strlen(", drums, percussion"));
    char notes[1400];
    instrumentNames(notes, sizeof notes, true);
    EXPECT_EQ(std::string(notes).find("drums"), std::string::npos);
    EXPECT_EQ(std::string(notes).find("percussion"), std::string::npos);
    char small[64];
    // Up to "clean guitar" the text is 37 bytes, and 37 + 24 = 61 is below 64, so one more name
    // goes in. That makes 55, and 55 + 24 = 79 ends the list, with no name cut in the middle.
    instrumentNames(small, sizeof small);
    // Names are added while the text so far plus 24 bytes is below the room.
    EXPECT_STREQ(small, "guitar, electric guitar, clean guitar, overdrive guitar");
}

TEST(ComposeInstruments, MakesTracksAndReadsTheirRoles) {
    FormSong song(1);
    struct Case {
        const char* instrument;
        const char* name;
        // `low` and `high` are compared for keys tracks only, and `program` for everything but
        // drums, so the zeros in the other rows claim nothing.
        u8 kind, program, low, high;
        // A hint in the name outweighs the instrument: the piano called "Lead Bass" is a bass,
        // role 1, though "lead" would be role 5.
        int role;
    } cases[] = {
        {"acoustic guitar", "Strum", kKindStrings, 25, 0, 0, 2},
        {"upright bass", "Double", kKindStrings, 32, 0, 0, 1},
        {"flute", "Air", kKindKeys, 73, 36, 95, 6},
        {"piano", "Lead Bass", kKindKeys, 0, 12, 95, 1},  // "bass" is the first hint
        {"percussion", "Shakers", kKindDrums, 0, 0, 0, 9},
        {"synth bass", "Low", kKindKeys, 38, 24, 60, 1},
    };
    for (const Case& c : cases) {
        const Instrument* row = instrumentByName(c.instrument);
        u32 id = 0;
        ASSERT_EQ(makeInstrumentTrack(song.editor, c.name, *row, row->tuning, &id), 0u) << c.instrument;
        const Track* t = song.doc.track(id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->kind, c.kind) << c.instrument;
        if (c.kind != kKindDrums) { EXPECT_EQ(t->program, c.program) << c.instrument; }
        if (c.kind == kKindKeys) {
            EXPECT_EQ(t->range[0], c.low) << c.instrument;
            EXPECT_EQ(t->range[1], c.high) << c.instrument;
        }
        EXPECT_EQ(roleOfTrack(song.doc, *t), c.role) << c.instrument;
    }
    EXPECT_EQ(roleOfTrack(song.doc, *song.doc.track(song.guitar)), 2);
}

TEST(ComposeInstruments, ResolvesTrackArguments) {
    FormSong song(1);
    u32 two = 0;
    addKeysTrack(song.editor, "2", 0, 36, 96, &two);
    u32 accented = 0;
    addKeysTrack(song.editor, "Café Keys", 0, 36, 96, &accented);
    // Labels count tracks from 1, so t1 is Guitar and t3 is Café Keys, and case doesn't matter. t0
    // and t9 lie outside the three tracks, and "02" isn't taken for 2.
    struct Case {
        const char* value;
        const char* track;
        const char* error;
    } cases[] = {
        {"2", "2", nullptr},  // a name wins over a label
        {R"("t1")", "Guitar", nullptr},
        {R"("T3")", "Café Keys", nullptr},
        {R"("guitar")", "Guitar", nullptr},
        {R"("t0")", nullptr, R"(part: no track "t0" (the song has "Guitar", "2", "Café Keys"))"},
        {R"("02")", nullptr, R"(part: no track "02" (the song has "Guitar", "2", "Café Keys"))"},
        {R"("t9")", nullptr, R"(part: no track "t9" (the song has "Guitar", "2", "Café Keys"))"},
        {"null", nullptr, "part: say which track (its name, or t1, t2…)"},
        {"[1]", nullptr, "part: say which track (its name, or t1, t2…)"},
    };
    for (const Case& c : cases) {
        song.ctx->errorCount = 0;
        Parsed v(c.value);
        const Track* t = trackRef(*song.ctx, v.value, "part");
        if (c.track) {
            ASSERT_NE(t, nullptr) << c.value;
            EXPECT_STREQ(t->name, c.track);
        } else {
            EXPECT_EQ(t, nullptr) << c.value;
            ASSERT_EQ(song.ctx->errorCount, 1u) << c.value;
            EXPECT_STREQ(song.ctx->errors[0], c.error);
        }
    }
    // A long value is cut to 63 bytes on a character boundary.
    std::string long62 = "\"" + std::string(62, 'a') + "é\"";
    Parsed v(long62.c_str());
    song.ctx->errorCount = 0;
    EXPECT_EQ(trackRef(*song.ctx, v.value, "part"), nullptr);
    // The value is 62 letters and a two-byte é, 64 bytes in all. A cut at 63 would leave half of
    // the é, so the quote must close right after the 62nd letter.
    EXPECT_NE(std::string(song.ctx->errors[0]).find(std::string(62, 'a') + "\" (the"), std::string::npos);
}

// add_track and double through the instrument words the compose tools install.
TEST(ComposeInstruments, AddTrackAndDoubleTakeInstrumentNames) {
    test::SmallSong song;
    composeInstallInstrumentHook();
    struct Case {
        const char* ops;
        const char* track;
        u8 kind, program, low, high;
        // 40 is E2, the low string of a guitar, and 28 is E1, that of a bass. The keys row isn't
        // compared here, so its 0 claims nothing.
        u8 lowestString;  // fretted: the lowest open string
    } cases[] = {
        {R"([{"op":"add_track","name":"Strum","instrument":"acoustic guitar"}])", "Strum", kKindStrings, 25, 0, 0, 40},
        {R"([{"op":"add_track","name":"Low","instrument":"Upright Bass"}])", "Low", kKindStrings, 32, 0, 0, 28},
        {R"([{"op":"double","select":{"track":"Piano"},"instrument":"flute"}])", "Flute", kKindKeys, 73, 36, 95, 0},
    };
    for (const Case& c : cases) {
        std::string said = song.run(c.ops);
        EXPECT_EQ(said.find("refused"), std::string::npos) << said;
        u32 index = trackByLabel(song.doc, c.track);
        ASSERT_LT(index, song.doc.tracks.count) << said;
        const Track& t = song.doc.tracks[index];
        EXPECT_EQ(t.kind, c.kind) << c.track;
        EXPECT_EQ(t.program, c.program) << c.track;
        if (c.kind == kKindKeys) {
            EXPECT_EQ(t.range[0], c.low);
            EXPECT_EQ(t.range[1], c.high);
        } else {
            u8 lowest = 127;
            for (u32 i = 0; i < t.rowCount; ++i) lowest = t.tuning[i] < lowest ? t.tuning[i] : lowest;
            EXPECT_EQ(lowest, c.lowestString) << c.track;
        }
    }
    char names[1400];
    instrumentNames(names, sizeof names);
    std::string kazoo = song.run(R"([{"op":"add_track","name":"K","instrument":"kazoo"}])");
    EXPECT_NE(kazoo.find(std::string("or an instrument: ") + names + "\n"), std::string::npos) << kazoo;
    std::string doubled = song.run(R"([{"op":"double","select":{"track":"Piano"},"instrument":"drums"}])");
    instrumentNames(names, sizeof names, true);
    EXPECT_NE(doubled.find(std::string("instrument \"drums\": one that plays notes (") + names + ")\n"),
              std::string::npos)
        << doubled;
    // The hook is set outside the song and would outlive it, so it is taken out again, or later
    // tests would run with the compose tools' instrument words.
    agentSetInstrumentHook(AgentInstrumentHook{nullptr, nullptr, nullptr, nullptr});
}

}  // namespace
}  // namespace vx::compose
